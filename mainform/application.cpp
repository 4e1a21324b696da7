#include "application.h"

#include <QDir>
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

QString ChooserTitle(const QString& field, bool folder)
{
    return folder ? QObject::tr("Choose the %1 folder").arg(field) : QObject::tr("Choose the %1 file").arg(field);
}

void KeepSettingsPrivate()
{
    QSettings settings;
    settings.sync();
    const QFileInfo file(settings.fileName());
    const QByteArray folder = QFile::encodeName(file.absolutePath());
    QDir().mkpath(file.absolutePath());
    ::chmod(folder.constData(), 0700);
    if (file.exists())
        ::chmod(QFile::encodeName(file.absoluteFilePath()).constData(), 0600);
}

TApplication* App() { return static_cast<TApplication*>(QCoreApplication::instance()); }

QString TApplication::TitleFor(const QString& programPath)
{
    QString name = QFileInfo(programPath).fileName();
    name.truncate(name.indexOf('.') < 0 ? name.size() : name.indexOf('.'));
    return name.left(1) + name.mid(1).toLower();
}

QString TApplication::ErrorText(const QString& message)
{
    if (!message.isEmpty() && message.back() > QChar('.'))
        return message + '.';
    return message;
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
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
    QMessageBox box(QMessageBox::Critical, title_, ErrorText(message), QMessageBox::Ok, activeWindow());
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

void TApplication::ShowMessage(const QString& message)
{
    QMessageBox box(QMessageBox::NoIcon, title_, message, QMessageBox::Ok, activeWindow());
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

bool TApplication::Ask(QWidget* parent, const QString& question) const
{
    return QMessageBox::question(parent, title_, question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}
