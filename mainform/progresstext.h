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
