// A path field's recent list: the last paths a run used come back after a
// restart (the field holds the latest), and a completer offers the others.
#pragma once

#include <QObject>
#include <QString>

class QLineEdit;
class QStringListModel;

// The completion list of a path field: a click outside it closes it and goes
// on to what was clicked (it is not swallowed), and its entries keep the end
// of each path, the file's name, in full.
class CompletionList : public QObject {
public:
    explicit CompletionList(QObject* parent) : QObject(parent) {}
    bool eventFilter(QObject* watched, QEvent* event) override;
};

class RecentPaths {
public:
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
