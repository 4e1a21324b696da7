// The words on a run's bar: the percentage and the stage, and for a folder
// the file being worked on with the count of files done, and the time left
// once the run has gone long enough to tell.
#pragma once

#include <QString>

#include <cstddef>

struct ProgressItem {
    QString path; // empty: a single file, or none begun yet
    std::size_t done = 0, total = 0;
};

QString ProgressText(const QString& stage, const ProgressItem& item, double fraction, qint64 elapsedMs);

// A count of bytes with the thousands grouped as the user's locale groups
// them (as English does where the locale is the plain C one): "1,234,567".
QString GroupedNumber(qint64 n);
