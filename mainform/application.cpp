/*
 * Provides the application object and the services its windows share: message boxes titled after
 * the program, a help menu and settings kept to their owner. Events pass through notify(), which
 * turns an exception escaping a handler into an error box, so the event loop goes on. The
 * constructor sets the organization name before touching the settings, because QSettings derives
 * their place from it.
 */
#include "application.h"

#include <QAction>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QMenu>
#include <QToolButton>
#include <QUrl>
#include <QFileInfo>
#include <QMessageBox>
#include <QSettings>

#include <sys/stat.h>

#include <exception>

TApplication::TApplication(int& argc, char** argv)
    : QApplication(argc, argv), title_(TitleFor(argc > 0 ? QString::fromLocal8Bit(argv[0]) : QString()))
{
    // Where QSettings keeps what the window remembers between starts.
    setOrganizationName(QStringLiteral("quorvel"));
    KeepSettingsPrivate();
}

// Two whole sentences, so that each can be translated on its own.
QString ChooserTitle(const QString& field, bool folder)
{
    return folder ? QObject::tr("Choose the %1 folder").arg(field) : QObject::tr("Choose the %1 file").arg(field);
}

void KeepSettingsPrivate()
{
    QSettings settings;
    // Writes out pending changes first, so that the file's existence is judged as it stands on the
    // disk.
    settings.sync();
    const QFileInfo file(settings.fileName());
    const QByteArray folder = QFile::encodeName(file.absolutePath());
    QDir().mkpath(file.absolutePath());
    ::chmod(folder.constData(), 0700);
    // On a first start there may be no file yet; then only the folder's mode is set.
    if (file.exists())
        ::chmod(QFile::encodeName(file.absoluteFilePath()).constData(), 0600);
}

QString TApplication::BoxTitle() const
{
    // Only the first letter changes: "mytool" gives "Mytool".
    return title_.isEmpty() ? title_ : title_.left(1).toUpper() + title_.mid(1);
}

namespace {

// The window's manual: installed beside the program's other documents, else
// (a program run where it was built) the source tree's.
QString ManualPath()
{
    const QString installed =
        QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../share/doc/quorvel/window.md"));
    // The canonical form drops the ".." from the path, which the user may be shown. The fallback
    // is fixed at build time and not tested here, so callers check that it exists.
    if (QFileInfo::exists(installed))
        return QFileInfo(installed).canonicalFilePath();
    return QStringLiteral(QUORVEL_SOURCE_MANUAL);
}

} // namespace

void AddHelp(QToolButton* button)
{
    // The button owns the menu, which is deleted with it.
    auto* menu = new QMenu(button);
    QAction* manual = menu->addAction(QObject::tr("manual"));
    QAction* about = menu->addAction(QObject::tr("about Quorvel"));
    button->setMenu(menu);
    button->setPopupMode(QToolButton::InstantPopup);
    // The button is also the connection's context: once it is destroyed the lambda no longer runs,
    // so the captured pointer cannot dangle.
    QObject::connect(manual, &QAction::triggered, button, [button] {
        const QString path = ManualPath();
        // A missing manual and a desktop that refuses to open it end alike, with the path on the
        // clipboard.
        if (QFileInfo::exists(path) && QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
            return;
        QGuiApplication::clipboard()->setText(path);
        QMessageBox::information(button->window(), App()->BoxTitle(),
                                 QObject::tr("No program here opens the manual. It is %1; its path is on the clipboard.")
                                     .arg(path));
    });
    QObject::connect(about, &QAction::triggered, button, [button] {
        // The box shows rich text, so the path is escaped. Both values go into one arg() call,
        // which keeps a "%1" within the path from being replaced.
        QMessageBox::about(button->window(), QObject::tr("About Quorvel"),
                           QObject::tr("<p><b>Quorvel %1</b></p><p>Binary patches of files and folders: made, applied, "
                                       "verified and signed. Free software under the MIT licence.</p>"
                                       "<p>The manual: %2</p>")
                               .arg(QStringLiteral(QUORVEL_VERSION), ManualPath().toHtmlEscaped()));
    });
}

// The cast is unchecked: the running application must be a TApplication, and before it is
// constructed this is null.
TApplication* App() { return static_cast<TApplication*>(QCoreApplication::instance()); }

QString TApplication::TitleFor(const QString& programPath)
{
    QString name = QFileInfo(programPath).fileName();
    // Cuts at the first dot, not the last: "/opt/myTool.1.bin" gives "myTool", then "mytool"
    // below, where the first letter keeps its case.
    name.truncate(name.indexOf('.') < 0 ? name.size() : name.indexOf('.'));
    return name.left(1) + name.mid(1).toLower();
}

QString TApplication::ErrorText(const QString& message)
{
    // Compares character codes: letters and digits lie above '.', so "Not found" gains a full
    // stop, while endings such as '.', '!' or ')' stay as they are.
    if (!message.isEmpty() && message.back() > QChar('.'))
        return message + '.';
    return message;
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    // Qt does not support exceptions passing through its event loop, so they must be stopped here.
    // The event then counts as not handled.
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ShowException(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ShowException(QStringLiteral("Unknown error"));
    }
    return false;
}

void TApplication::ShowException(const QString& message)
{
    // Over the window the user is working in (the apply window too), not beside it.
    QMessageBox box(QMessageBox::Critical, BoxTitle(), ErrorText(message), QMessageBox::Ok, activeWindow());
    box.setWindowModality(Qt::ApplicationModal);
    // Runs a nested event loop until the box is closed, so notify() can be entered again
    // meanwhile.
    box.exec();
}

void TApplication::ShowMessage(const QString& message)
{
    // Unlike ShowException, shows the text as given, with no full stop added.
    QMessageBox box(QMessageBox::NoIcon, BoxTitle(), message, QMessageBox::Ok, activeWindow());
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

bool TApplication::Ask(QWidget* parent, const QString& question) const
{
    // No is the default button, so Enter alone declines; only Yes returns true.
    return QMessageBox::question(parent, BoxTitle(), question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}
