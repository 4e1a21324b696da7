// A numeric field with up and down buttons that reads, sets, steps and
// clamps the way the window needs: a non-number reads as MinValue, reading
// never clamps, setting and stepping do, and leaving the field clamps a number
// that lies outside the limits. Keys other than digits, signs, the decimal
// separator and control keys are refused with a beep.
#pragma once

#include <QWidget>

class QLineEdit;
class QToolButton;

class TSpinEdit : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int MinValue READ MinValue WRITE setMinValue)
    Q_PROPERTY(int MaxValue READ MaxValue WRITE setMaxValue)
    Q_PROPERTY(int Increment READ Increment WRITE setIncrement)
    Q_PROPERTY(int Value READ Value WRITE setValue)

public:
    explicit TSpinEdit(QWidget* parent = nullptr);

    int MinValue() const { return min_; }
    int MaxValue() const { return max_; }
    int Increment() const { return increment_; }
    void setMinValue(int value) { min_ = value; }
    void setMaxValue(int value) { max_ = value; }
    void setIncrement(int value) { increment_ = value; }

    int Value() const;            // the text as a whole number, else MinValue; not clamped
    void setValue(long long value); // clamped, shown in decimal
    void Step(int direction);     // +1 up, -1 down

    QString text() const;
    void setText(const QString& text);
    QLineEdit* edit() const { return edit_; }
    QToolButton* upButton() const { return up_; }
    QToolButton* downButton() const { return down_; }

signals:
    void keyRefused();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool ReadNumber(int& value) const;
    bool Accepts(const QString& typed) const;

    int min_ = 0;
    int max_ = 100;
    int increment_ = 1;
    QLineEdit* edit_;
    QToolButton* up_;
    QToolButton* down_;
};
