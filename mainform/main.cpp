// quorvel: the window's program.
#include "application.h"
#include "mainform.h"
#include "scratchnames.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Without a display Qt would abort; say what to do instead.
bool HasDesktop()
{
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && *value != '\0';
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM");
}

} // namespace

int main(int argc, char** argv)
{
    if (!HasDesktop()) {
        std::fputs("quorvel needs a desktop session; use quorvel-cli on the command line\n", stderr);
        return 1;
    }
    quorvel::RemoveScratchOnSignals();
    TApplication app(argc, argv);
    TMainform Mainform;
    Mainform.show();
    return app.exec();
}
