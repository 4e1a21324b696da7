/*
 * Moves and stretches a window's controls as it grows, and places windows on the screen. The
 * constructor records the window's size and each anchored control's rectangle once; Follow
 * computes from that record, not from the last result, so repeated resizes never add up. The two
 * placing functions share no state with it.
 */
#include "anchors.h"

#include "placing.h"

#include <QScreen>
#include <QStringList>
#include <QVariant>

#include <algorithm>

Anchors::Anchors(QWidget* window) : window_(window), base_(window->size())
{
    window->setMinimumSize(base_);
    // Direct children only: their geometry is in the window's own coordinates.
    for (QWidget* w : window->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        const QVariant anchors = w->property("anchors");
        if (!anchors.isValid())
            continue;
        const QStringList sides = anchors.toString().split(',', Qt::SkipEmptyParts);
        const auto has = [&](const char* side) { return sides.contains(QLatin1String(side)); };
        // A control naming neither side of an axis counts as left or top, so it stays put.
        anchored_.push_back({w, w->geometry(), has("left") || !has("right"), has("right"), has("top") || !has("bottom"),
                             has("bottom")});
    }
}

void Anchors::Follow()
{
    // Base width 400, now 460: dx is 60, so a "right" control at x 300 goes to 360.
    const int dx = std::max(0, window_->width() - base_.width()), dy = std::max(0, window_->height() - base_.height());
    for (const Anchored& a : anchored_) {
        QRect r = a.base;
        if (a.right && a.left)
            r.setWidth(r.width() + dx);
        else if (a.right)
            r.moveLeft(r.left() + dx);
        if (a.bottom && a.top)
            r.setHeight(r.height() + dy);
        else if (a.bottom)
            r.moveTop(r.top() + dy);
        a.widget->setGeometry(r);
    }
}

void KeepOnScreen(QWidget* window)
{
    const QScreen* screen = window->screen();
    if (screen == nullptr)
        return;
    const QRect free = screen->availableGeometry(), frame = window->frameGeometry();
    QPoint at = frame.topLeft();
    // QRect::right() is the last pixel inside, hence the + 1. The left edge wins when the frame is
    // wider than the screen.
    at.setX(std::max(free.left(), std::min(at.x(), free.right() + 1 - frame.width())));
    at.setY(std::max(free.top(), std::min(at.y(), free.bottom() + 1 - frame.height())));
    if (at != frame.topLeft())
        window->move(window->pos() + (at - frame.topLeft()));
}

void PlaceBeside(QWidget* window, const QWidget* beside)
{
    const QScreen* screen = beside->screen();
    if (screen == nullptr)
        return;
    const QRect free = screen->availableGeometry(), other = beside->frameGeometry();
    const QRect frame = window->frameGeometry();
    const QPoint offset = window->pos() - frame.topLeft(); // the frame's edge to the window's
    const auto rect = [](const QRect& r) { return placing::Rect{r.x(), r.y(), r.width(), r.height()}; };
    const placing::Point at = placing::Beside(rect(free), rect(other), rect(frame));
    window->move(QPoint(at.x, at.y) + offset);
}
