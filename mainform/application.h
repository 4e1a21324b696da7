// The application object: its title, taken from the program file's name, and
// the one guard that shows every exception leaving an event handler.
#pragma once

#include <QApplication>

class TApplication : public QApplication {
public:
    TApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // The program's name without folder and without everything from its
    // first full stop; every character after the first in lower case.
    static QString TitleFor(const QString& programPath);
    // The text shown for an error: "." appended when the message is not empty
    // and its last character sorts after the full stop.
    static QString ErrorText(const QString& message);

    QString Title() const { return title_; }
    // The boxes' title: Title() with a capital first letter, as the windows
    // spell the program's name.
    QString BoxTitle() const;
    // A yes-or-no question under the title, "No" the default.
    bool Ask(QWidget* parent, const QString& question) const;
    void ShowException(const QString& message);
    void ShowMessage(const QString& message);

private:
    QString title_;
};

// The running application object.
TApplication* App();

class QToolButton;
// Makes `button` the window's help: the manual, and what this program is.
void AddHelp(QToolButton* button);

// A file dialog's title, naming the field it fills: "Choose the old file".
QString ChooserTitle(const QString& field, bool folder);

// What the window remembers names the user's files: its folder is closed to
// other users (0700) and its file theirs alone (0600).
void KeepSettingsPrivate();
