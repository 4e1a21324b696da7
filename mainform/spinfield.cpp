/*
 * Joins a line edit and two stacked buttons into one field for whole numbers. The text of the line
 * edit is the only store of the value: Value parses it at each call and setValue writes it back.
 * Buttons and arrow keys both go through Step and so through the clamp in setValue, while typed
 * text stays as it is until the focus leaves.
 */
#include "spinfield.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QToolButton>

#include <algorithm>

TSpinEdit::TSpinEdit(QWidget* parent)
    : QWidget(parent), edit_(new QLineEdit(this)), up_(new QToolButton(this)), down_(new QToolButton(this))
{
    up_->setArrowType(Qt::UpArrow);
    down_->setArrowType(Qt::DownArrow);
    for (QToolButton* b : {up_, down_}) {
        b->setAutoRepeat(true); // held down, the button keeps stepping
        // A click leaves the focus in the line edit, so stepping does not set off the clamp on
        // leaving.
        b->setFocusPolicy(Qt::NoFocus);
    }
    connect(up_, &QToolButton::clicked, this, [this] { Step(+1); });
    connect(down_, &QToolButton::clicked, this, [this] { Step(-1); });
    edit_->installEventFilter(this);
    setFocusProxy(edit_);
    setFocusPolicy(Qt::StrongFocus);
    setText(QString::number(min_));
}

bool TSpinEdit::ReadNumber(int& value) const
{
    bool ok = false;
    // On failure toInt gives 0, which may be a valid value, so callers go by the result and not by
    // the number.
    value = edit_->text().toInt(&ok, 10); // signed, 32 bits
    return ok;
}

int TSpinEdit::Value() const
{
    int value;
    return ReadNumber(value) ? value : min_;
}

// The wide parameter lets Step pass a sum beyond 32 bits. std::clamp requires that min_ is not
// above max_.
void TSpinEdit::setValue(long long value)
{
    value = std::clamp<long long>(value, min_, max_);
    edit_->setText(QString::number(value));
}

void TSpinEdit::Step(int direction)
{
    // With 98, an increment of 5 and a maximum of 100, a step up gives 100. A text that is no
    // number steps from min_.
    setValue(static_cast<long long>(Value()) + static_cast<long long>(direction) * increment_);
}

QString TSpinEdit::text() const { return edit_->text(); }
void TSpinEdit::setText(const QString& text) { edit_->setText(text); }

bool TSpinEdit::Accepts(const QString& typed) const
{
    const QString separator = QLocale().decimalPoint();
    for (const QChar c : typed) {
        if (c == '\r' || c == '\n')
            return false;
        // Keys that carry no text never enter this loop and are accepted; a backspace passes as
        // character 8.
        if (c.unicode() < 32 || c.isDigit() || c == '+' || c == '-' || separator.contains(c))
            continue;
        return false;
    }
    return true;
}

bool TSpinEdit::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != edit_)
        return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) {
            Step(key->key() == Qt::Key_Up ? +1 : -1);
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || !Accepts(key->text())) {
            QApplication::beep();
            emit keyRefused();
            return true;
        }
    } else if (event->type() == QEvent::FocusOut) {
        int value;
        // Only a number outside the limits is rewritten: "007" within them stays as typed, and so
        // does a text that is no number.
        if (ReadNumber(value) && (value < min_ || value > max_))
            setValue(value);
    }
    return false;
}

void TSpinEdit::resizeEvent(QResizeEvent*)
{
    // The buttons share a column at the right, one above the other.
    const int w = std::max(12, height() * 3 / 4), h = height();
    edit_->setGeometry(0, 0, width() - w, h);
    up_->setGeometry(width() - w, 0, w, h / 2);
    // The lower button takes the odd pixel: a height of 25 splits into 12 and 13.
    down_->setGeometry(width() - w, h / 2, w, h - h / 2);
}
