#include "recentpaths.h"

#include "application.h"
#include "lists.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QFileInfo>
#include <QMouseEvent>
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
    QAbstractItemView* popup = completer->popup();
    popup->setTextElideMode(Qt::ElideLeft);
    popup->installEventFilter(new CompletionList(popup));
}

bool CompletionList::eventFilter(QObject* watched, QEvent* event)
{
    auto* popup = qobject_cast<QWidget*>(watched);
    if (popup == nullptr || event->type() != QEvent::MouseButtonPress)
        return false;
    auto* press = static_cast<QMouseEvent*>(event);
    if (popup->rect().contains(press->position().toPoint()))
        return false; // a choice from the list
    const QPointF global = press->globalPosition();
    // Hidden before the lookup, so that widgetAt finds what lies below and not the list.
    popup->hide();
    QWidget* target = QApplication::widgetAt(global.toPoint());
    if (target == nullptr)
        return true;
    // The click goes on to what lies under it; its release follows there by itself.
    if (target->focusPolicy() & Qt::ClickFocus)
        target->setFocus(Qt::MouseFocusReason);
    QMouseEvent again(QEvent::MouseButtonPress, target->mapFromGlobal(global), global, press->button(),
                      press->buttons(), press->modifiers());
    QApplication::sendEvent(target, &again);
    return true;
}

void RecentPaths::Restore()
{
    // With nothing remembered the field keeps its text, such as the patch name FormShow sets just
    // before.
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
    std::vector<std::string> recent;
    for (const QString& kept : QSettings().value(key_).toStringList())
        recent.push_back(kept.toStdString());
    QStringList paths;
    for (const std::string& kept : lists::WithFirst(recent, path.toStdString()))
        paths.append(QString::fromStdString(kept));
    QSettings().setValue(key_, paths);
    KeepSettingsPrivate();
    model_->setStringList(paths);
}
