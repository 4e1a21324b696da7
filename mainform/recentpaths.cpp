#include "recentpaths.h"

#include "application.h"

#include <QCompleter>
#include <QFileInfo>
#include <QLineEdit>
#include <QSettings>
#include <QStringListModel>

RecentPaths::RecentPaths(QLineEdit* field, const QString& key)
    : field_(field), key_(QStringLiteral("recent/") + key), model_(new QStringListModel(field))
{
    const QStringList paths = QSettings().value(key_).toStringList();
    model_->setStringList(paths);
    auto* completer = new QCompleter(model_, field);
    completer->setCaseSensitivity(Qt::CaseSensitive);
    completer->setCompletionMode(QCompleter::PopupCompletion);
    field->setCompleter(completer);
}

void RecentPaths::Restore()
{
    if (!model_->stringList().isEmpty())
        field_->setText(model_->stringList().first());
}

// Kept whole, so that a later start from another folder names the same files.
void RecentPaths::Remember()
{
    const QString typed = field_->text();
    if (typed.isEmpty())
        return;
    const QString path = typed == QStringLiteral("-") ? typed : QFileInfo(typed).absoluteFilePath();
    QStringList paths = QSettings().value(key_).toStringList();
    paths.removeAll(path);
    paths.prepend(path);
    while (paths.size() > kKept)
        paths.removeLast();
    QSettings().setValue(key_, paths);
    KeepSettingsPrivate();
    model_->setStringList(paths);
}
