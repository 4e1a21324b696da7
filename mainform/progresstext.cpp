#include "progresstext.h"

#include <QCoreApplication>
#include <QLocale>

#include <cmath>

QString ProgressText(const QString& stage, const ProgressItem& item, double fraction, qint64 elapsedMs)
{
    QString text = QStringLiteral("%p% ") + stage;
    if (!item.path.isEmpty())
        text += QCoreApplication::translate("ProgressText", " %1 (%2 of %3)").arg(item.path).arg(item.done).arg(item.total);
    // Said only once the share done is large enough for a fair guess.
    if (fraction >= 0.05 && fraction < 1 && elapsedMs >= 3000) {
        const auto left = static_cast<qint64>(std::lround(double(elapsedMs) / 1000.0 * (1 - fraction) / fraction));
        text += QCoreApplication::translate("ProgressText", ", about %1:%2 left")
                    .arg(left / 60)
                    .arg(left % 60, 2, 10, QLatin1Char('0'));
    }
    return text;
}

QString GroupedNumber(qint64 n)
{
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    locale.setNumberOptions(QLocale::DefaultNumberOptions);
    return locale.toString(n);
}
