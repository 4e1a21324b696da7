// The result line under a window's buttons: the whole text wrapped to the
// line's width (the window grows when it needs more rows), also in its
// tooltip, and a context menu to copy the whole text and, after a run that
// wrote a file, to open its folder.
#pragma once

#include <QObject>
#include <QString>

class QAbstractButton;
class QAction;
class QLabel;

class ResultLine : public QObject {
    Q_OBJECT

public:
    // `showFolder`, when given, is shown while there is a folder to open.
    explicit ResultLine(QLabel* line, QAbstractButton* showFolder = nullptr);

    // `written`: the file a run wrote, whose folder can then be opened (a
    // folder it wrote: that folder).
    void Show(const QString& text, const QString& written = {});
    void Clear() { Show(QString()); }
    QString Text() const { return text_; }
    QString Folder() const { return folder_; }

    QAction* copy;
    QAction* openFolder;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Fit();
    QLabel* line_;
    QAbstractButton* showFolder_;
    QString text_, folder_;
};
