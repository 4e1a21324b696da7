// A window's controls that follow its edges when it is resized, as their
// "anchors" property in the form says: "right" moves a control with the
// right edge, "left,right" stretches it; "bottom" and "top,bottom" the same
// downwards. The form's own geometry is the smallest the window gets.
#pragma once

#include <QRect>
#include <QSize>
#include <QWidget>

#include <vector>

class Anchors {
public:
    // Takes the controls' geometry as it stands (laid out and scaled) as the base.
    explicit Anchors(QWidget* window);
    // From the window's resizeEvent.
    void Follow();

private:
    struct Anchored {
        QWidget* widget;
        QRect base;
        bool left, right, top, bottom;
    };
    QWidget* window_;
    QSize base_;
    std::vector<Anchored> anchored_;
};

// Moves a shown window so that its frame lies on its screen's free area
// (a scaled-up window placed where the form says could reach past it).
void KeepOnScreen(QWidget* window);

// Moves `window` beside `beside`: to its right where the screen has room,
// else to its left, else as far right as the screen allows; never over it
// where the screen can help it.
void PlaceBeside(QWidget* window, const QWidget* beside);
