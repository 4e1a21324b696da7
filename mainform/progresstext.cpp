/*
 * Puts a run's progress into the bar's format text, and groups the digits of byte counts.
 */
#include "progresstext.h"

#include "making.h"

#include <QLocale>


QString ProgressText(const QString& stage, const ProgressItem& item, double fraction, qint64 elapsedMs)
{
    // QProgressBar fills in %p from its own value.
    return QStringLiteral("%p% ") + QString::fromStdString(making::ProgressWords(stage.toStdString(), item.path.toStdString(),
                                                                                item.done, item.total, fraction,
                                                                                elapsedMs));
}

QString GroupedNumber(qint64 n)
{
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    // Options set on the default locale may omit group separators; the reset brings them back.
    locale.setNumberOptions(QLocale::DefaultNumberOptions);
    return locale.toString(n);
}
