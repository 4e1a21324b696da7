// A path field's recent list: the last paths a run used come back after a
// restart (the field holds the latest), and a completer offers the others.
#pragma once

#include <QString>

class QLineEdit;
class QStringListModel;

class RecentPaths {
public:
    static constexpr int kKept = 8;

    RecentPaths(QLineEdit* field, const QString& key);
    // Fills the field with the latest path remembered, when there is one.
    void Restore();
    // The field's text at the top of the list, kept between starts.
    void Remember();

private:
    QLineEdit* field_;
    QString key_;
    QStringListModel* model_; // owned by the completer, which the field owns
};
