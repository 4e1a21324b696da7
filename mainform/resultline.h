// The result line under a window's buttons: the text shortened in the middle
// to what the line shows (a long path loses its middle, not the size and
// time after it), the whole text in its tooltip, and a context menu to copy
// the whole text and, after a run that wrote a file, to open its folder.
#pragma once

#include <QObject>
#include <QString>

class QAction;
class QLabel;

class ResultLine : public QObject {
    Q_OBJECT

public:
    explicit ResultLine(QLabel* line);

    // `written`: the file a run wrote, whose folder can then be opened.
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
    QString text_, folder_;
};
