// quorvel: the window's program.
#include "application.h"
#include "mainform.h"
#include "scratchnames.h"

#include <QIcon>

#include <cstdio>
#include <cstdlib>
#include <string>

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
    app.setWindowIcon(QIcon(QStringLiteral(":/quorvel.png")));
    // quorvel --apply [OLD PATCH NEW]: the apply window on its own.
    if (argc > 1 && std::string(argv[1]) == "--apply") {
        TApplyform apply;
        QLineEdit* fields[] = {apply.oldfile, apply.patchfile, apply.newfile};
        for (int i = 2; i < argc && i < 5; ++i)
            fields[i - 2]->setText(QString::fromLocal8Bit(argv[i]));
        apply.show();
        return app.exec();
    }
    TMainform Mainform;
    Mainform.show();
    return app.exec();
}
