#include "recentpaths.h"

#include <QCompleter>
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

void RecentPaths::Remember()
{
    const QString path = field_->text();
    if (path.isEmpty())
        return;
    QStringList paths = QSettings().value(key_).toStringList();
    paths.removeAll(path);
    paths.prepend(path);
    while (paths.size() > kKept)
        paths.removeLast();
    QSettings().setValue(key_, paths);
    model_->setStringList(paths);
}
