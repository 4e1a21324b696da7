// quorvel: the window's program.
#include "application.h"

#include <quorvel/advanced.h>
#include "mainform.h"

#include <QIcon>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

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

// While the toolkit starts, its complaints are held back: if it cannot open
// a display it would abort (a core file); instead the program says in one
// line what failed and ends with status 1.
QString startupTrouble;
void OnStartupMessage(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type != QtFatalMsg) {
        if (startupTrouble.isEmpty())
            startupTrouble = message;
        return;
    }
    const QString cause = (startupTrouble.isEmpty() ? message : startupTrouble).section(QLatin1Char('\n'), 0, 0);
    const char* display = std::getenv("DISPLAY");
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    std::fprintf(stderr, "quorvel: cannot open a window (%s%s%s%s): %s\n", display ? "DISPLAY=" : "",
                 display ? display : "", platform ? (display ? ", QT_QPA_PLATFORM=" : "QT_QPA_PLATFORM=") : "",
                 platform ? platform : "", cause.toLocal8Bit().constData());
    ::_exit(1);
}

} // namespace

constexpr const char* kUsage =
    "Usage: quorvel [--apply [PATCH | OLD PATCH [NEW]]]\n"
    "Opens Quorvel's window, which makes binary patches; with --apply, the window\n"
    "that applies one (a single file named is the patch). quorvel-cli does the same\n"
    "on the command line: quorvel-cli --help.\n";

int main(int argc, char** argv)
{
    if (!quorvel::OpenStandardDescriptors())
        return 1;
    // The words a terminal asks for come before any window.
    if (argc > 1) {
        const std::string first = argv[1];
        if (first == "--help" || first == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (first == "--version") {
            std::puts("quorvel " QUORVEL_VERSION);
            return 0;
        }
        if (first == "--apply" && argc > 5) {
            std::fprintf(stderr, "quorvel: --apply takes at most OLD PATCH NEW, not %d names\n%s", argc - 2, kUsage);
            return 2;
        }
        if (first != "--apply" && !first.empty() && first[0] == '-') {
            std::fprintf(stderr, "quorvel: unknown option %s\n%s", first.c_str(), kUsage);
            return 2;
        }
    }
    if (!HasDesktop()) {
        std::fputs("quorvel needs a desktop session; use quorvel-cli on the command line\n", stderr);
        return 1;
    }
    quorvel::RemoveScratchOnSignals();
    const QtMessageHandler usual = qInstallMessageHandler(OnStartupMessage);
    TApplication app(argc, argv);
    qInstallMessageHandler(usual);
    if (!startupTrouble.isEmpty())
        qWarning("%s", startupTrouble.toLocal8Bit().constData());
    app.setWindowIcon(QIcon(QStringLiteral(":/quorvel.png")));
    // quorvel --apply [PATCH | OLD PATCH [NEW]]: the apply window on its own;
    // one file (the file manager's "open with") is the patch.
    if (argc > 1 && std::string(argv[1]) == "--apply") {
        TApplyform apply;
        // OLD PATCH [NEW]: Old first, so that the patch is taken for what it is and New proposed from Old.
        if (argc >= 4)
            apply.oldfile->setText(QString::fromLocal8Bit(argv[2]));
        apply.OpenPatch(QString::fromLocal8Bit(argv[argc >= 4 ? 3 : 2]));
        if (argc == 5)
            apply.newfile->setText(QString::fromLocal8Bit(argv[4]));
        apply.show();
        return app.exec();
    }
    TMainform Mainform;
    Mainform.show();
    return app.exec();
}
