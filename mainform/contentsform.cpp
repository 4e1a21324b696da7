/*
 * Shows lines of text in a dialog that can be searched and copied. Typing in the search field and
 * pressing Enter there both lead to Find, which keeps its place only in the text's own cursor and
 * selection.
 */
#include "contentsform.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QTextCursor>
#include <QTextDocument>

TContentsform::TContentsform(QWidget* parent, const QString& title, const QStringList& text) : QDialog(parent)
{
    setupUi(this);
    anchors_ = std::make_unique<Anchors>(this);
    setWindowTitle(title);
    lines->setPlainText(text.join('\n'));
    connect(copy, &QPushButton::clicked, this, &TContentsform::copyClick);
    connect(closeform, &QPushButton::clicked, this, &TContentsform::closeClick);
    connect(search, &QLineEdit::textEdited, this, [this] { Find(false); });
    search->installEventFilter(this);

    closeform->setFocus();
}

void TContentsform::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // Null until the constructor has run setupUi, so an earlier resize is passed over.
    if (anchors_)
        anchors_->Follow();
}

// Enter in the search field finds the next match; elsewhere it closes.
bool TContentsform::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == search && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            Find(true);
            // Swallowed here, or the dialog would also take Enter as a press of its default
            // button.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TContentsform::Find(bool next)
{
    const QString wanted = search->text();
    if (wanted.isEmpty()) {
        found->clear();
        return;
    }
    QTextCursor from = lines->textCursor();
    // With "ab" selected at 10, typing "abc" searches from 10 again; Enter keeps the selection, so
    // the search starts after it.
    if (!next) // typing: the match at the selection's start still counts
        from.setPosition(from.selectionStart());
    QTextCursor match = lines->document()->find(wanted, from);
    // Wraps to the top, so a sole match is found again.
    if (match.isNull())
        match = lines->document()->find(wanted, 0);
    if (match.isNull()) {
        found->setText(tr("not found"));
        return;
    }
    found->clear();
    lines->setTextCursor(match);
}

// Copies the whole text, whatever is selected.
void TContentsform::copyClick() { QGuiApplication::clipboard()->setText(lines->toPlainText()); }

void TContentsform::closeClick() { accept(); }
