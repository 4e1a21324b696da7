// The real window on the offscreen platform: start-up state, spin fields,
// runs, progress, the error display, the file dialog, re-entry and exit.
#include "application.h"
#include "mainform.h"
#include "offthread.h"
#include "base/interruption.h"
#include "file/patchapply.h"
#include "trust/signature.h"
#include "spinfield.h"

#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QMimeData>
#include <QFileDialog>
#include <QAbstractItemView>
#include <QPlainTextEdit>
#include <QLineEdit>
#include <QMessageBox>
#include <QCompleter>
#include <QStringListModel>
#include <QSettings>

#include <sys/stat.h>
#include <QProcess>

#include <atomic>
#include <future>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <memory>
#include <random>
#include <set>

namespace {

struct Box {
    QString title, text;
    QMessageBox::Icon icon;
};

// Answers every message box that comes up with OK, noting what it said.
class BoxCatcher : public QObject {
public:
    BoxCatcher()
    {
        connect(&timer_, &QTimer::timeout, this, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                boxes.push_back({box->windowTitle(), box->text(), box->icon()});
                box->accept();
            }
        });
        timer_.start(5);
    }
    std::vector<Box> boxes;

private:
    QTimer timer_;
};

// Runs `act` on the file dialog once it is up.
void WhenDialogOpens(std::function<void(QFileDialog*)> act)
{
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            act(dialog);
        }
    });
    timer->start(5);
}

void WriteFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray RandomBytes(int size, unsigned seed)
{
    std::mt19937 rng(seed);
    QByteArray out(size, '\0');
    for (auto& c : out)
        c = static_cast<char>(rng());
    return out;
}

// Two releases of a small tree: NAME1 and NAME2, lib/core.so edited in the
// second, added.txt new there; the second core.so is returned.
QByteArray TwoReleases(const QString& name, int size, unsigned seed)
{
    QDir().mkpath(name + "1/lib");
    QDir().mkpath(name + "2/lib");
    const QByteArray lib = RandomBytes(size, seed);
    QByteArray changed = lib;
    changed.insert(size / 40, "version 2");
    WriteFile(name + "1/lib/core.so", lib);
    WriteFile(name + "2/lib/core.so", changed);
    WriteFile(name + "2/added.txt", "new in 2");
    return changed;
}

// old.bin and new.bin, a byte changed every 40 bytes, in the window's fields.
void EditedEvery40Bytes(TMainform& w, unsigned seed)
{
    const QByteArray old = RandomBytes(200000, seed);
    QByteArray neu = old;
    for (int i = 20; i < neu.size(); i += 40)
        neu[i] = static_cast<char>(neu[i] ^ 0x55);
    WriteFile("old.bin", old);
    WriteFile("new.bin", neu);
    w.oldfile->setText("old.bin");
    w.newfile->setText("new.bin");
}

// A real click; the handler runs from the event loop, as it does in the program.
void Click(QAbstractButton* button)
{
    QTest::mouseClick(button, Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

// Runs `act` from the window's event loop once a make of `w` has reported
// `share` of its stream (from the run's own thread).
void OnProgressAt(TMainform& w, double share, std::function<void()> act, bool holdRun = true)
{
    auto armed = std::make_shared<std::atomic<bool>>(false);
    const auto report = w.quorvel.onprogress;
    w.quorvel.onprogress = [armed, act, report, share, holdRun](double p) {
        if (p >= share && !armed->exchange(true)) {
            // Held, the run waits in this report until `act` has run, so that
            // `act` lands while the run goes on however the threads are scheduled.
            auto ran = std::make_shared<std::promise<void>>();
            std::future<void> done = ran->get_future();
            QTimer::singleShot(0, qApp, [act, ran] {
                act();
                ran->set_value();
            });
            if (holdRun)
                done.wait();
        }
        report(p);
    };
}

void OnFirstProgress(TMainform& w, std::function<void()> act, bool holdRun = true)
{
    OnProgressAt(w, 0, std::move(act), holdRun);
}

// old.bin, new.bin and patch.ptc between them, signed by the key pair
// k.pub, k.key made for it; returns the key ID.
std::string SignedPatch(unsigned seed)
{
    const std::string id = quorvel::WriteKeyPair("k.pub", "k.key", "", false);
    QByteArray old = RandomBytes(100000, seed), neu = old;
    neu.insert(500, "signed change");
    WriteFile("old.bin", old);
    WriteFile("new.bin", neu);
    quorvel::MakePatch("old.bin", "new.bin", "patch.ptc");
    quorvel::SignFile("patch.ptc", quorvel::LoadSecretKey("k.key", {}), "timestamp:1");
    return id;
}

// What a result line shows, its rows put back together.
QString Unwrapped(const QLabel& line) { return QString(line.text()).remove(QLatin1Char('\n')); }

// From a run's callback: a look at the window on its own thread, once what
// the run posted before has reached it.
void OnWindowThread(const std::function<void()>& look) { offthread::Ask(qApp, look); }

bool ValidZip(const QString& path)
{
    return QProcess::execute("unzip", {"-tq", path}) == 0;
}

} // namespace

class MainformTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        QDir::setCurrent(dir_->path());
        QSettings().remove("recent"); // each case starts as the first start does
        QSettings().remove("make");
        w_ = std::make_unique<TMainform>();
        w_->show();
        QVERIFY(QTest::qWaitForWindowActive(w_.get()));
    }

    void cleanup()
    {
        w_.reset();
        QDir::setCurrent(QDir::tempPath());
        dir_.reset();
    }

    // Widened and heightened, both windows give the room to the fields and
    // the result line, the buttons following the right edge; neither gets
    // smaller than its form; one placed past the screen's edge is brought onto it.
    void theWindowsStretchAndStayOnScreen()
    {
        Click(w_->applywindow);
        for (QWidget* window : {static_cast<QWidget*>(w_.get()), static_cast<QWidget*>(w_->applyform.get())}) {
            auto* field = window->findChild<QLineEdit*>("oldfile");
            auto* browse = window->findChild<QPushButton*>("Button1");
            auto* line = window->findChild<QLabel*>("resultline");
            QVERIFY(field && browse && line);
            const QSize before = window->size();
            const QRect f = field->geometry(), b = browse->geometry(), l = line->geometry();
            window->resize(before + QSize(400, 120));
            QCOMPARE(field->geometry(), f.adjusted(0, 0, 400, 0));
            QCOMPARE(browse->geometry(), b.translated(400, 0));
            QCOMPARE(line->geometry(), l.adjusted(0, 0, 400, 120));
            window->resize(before - QSize(100, 100));
            QCOMPARE(window->size(), before);
            QCOMPARE(field->geometry(), f);
            window->hide();
            const QRect free = window->screen()->availableGeometry();
            window->move(free.right() - 20, free.bottom() - 20);
            window->show();
            QVERIFY2(free.contains(window->frameGeometry()), qPrintable(QString("%1,%2 %3x%4").arg(window->x()).arg(
                                                                 window->y()).arg(window->width()).arg(window->height())));
        }
    }

    // The bar's words: the stage, a folder's file with the count, and the
    // time left once a twentieth is done and three seconds have passed.
    void progressTextSaysTheFileAndTheTimeLeft_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<double>("fraction");
        QTest::addColumn<qint64>("elapsed");
        QTest::addColumn<QString>("expected");
        QTest::newRow("a single file") << QString() << 0.5 << qint64(1000) << QString("%p% making");
        QTest::newRow("a folder's file") << QString("lib/engine.so") << 0.01 << qint64(60000)
                                         << QString("%p% making lib/engine.so (3 of 703)");
        QTest::newRow("time left") << QString("lib/engine.so") << 0.25 << qint64(20000)
                                   << QString("%p% making lib/engine.so (3 of 703), about 1:00 left");
        QTest::newRow("too soon to tell") << QString() << 0.5 << qint64(2000) << QString("%p% making");
        QTest::newRow("long") << QString() << 0.1 << qint64(400000) << QString("%p% making, about 60:00 left");
    }
    void progressTextSaysTheFileAndTheTimeLeft()
    {
        QFETCH(QString, path);
        QFETCH(double, fraction);
        QFETCH(qint64, elapsed);
        QFETCH(QString, expected);
        QCOMPARE(ProgressText("making", {path, path.isEmpty() ? 0u : 3u, path.isEmpty() ? 0u : 703u}, fraction, elapsed),
                 expected);
    }

    // The two numbers say what they do.
    void tuningFieldsHaveTooltips()
    {
        QVERIFY(w_->buffsize->toolTip().contains("shortest run of bytes"));
        QVERIFY(w_->scanspeed->toolTip().contains("skips ahead"));
    }

    void startUpState()
    {
        TMainform& w = *w_;
        QCOMPARE(w.windowTitle(), QString("Quorvel"));
        QCOMPARE(w.oldfile->text(), QString());
        QCOMPARE(w.newfile->text(), QString());
        QCOMPARE(w.patchfile->text(), QString("patch.ptc"));
        QCOMPARE(w.buffsize->text(), QString("1024"));
        QCOMPARE(w.scanspeed->text(), QString("4"));
        QVERIFY(!w.ProgressBar->isVisible());
        QCOMPARE(w.ProgressBar->minimum(), 0);
        QCOMPARE(w.ProgressBar->maximum(), 100);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w.oldfile));
        QCOMPARE(w.quorvel.BufferSize, 1024);
        QCOMPARE(w.quorvel.scanspeed, 4);
        QCOMPARE(w.quorvel.PatchFile, std::string("patch.ptc"));
        QCOMPARE(w.pos(), QPoint(123, 157));
        QVERIFY(!w.best->isChecked() && !w.quorvel.best);
        QVERIFY(w.buffsize->isEnabled() && w.scanspeed->isEnabled());
        // The choice of the smallest patch sits under the spin fields, above the bar and the buttons.
        QVERIFY(w.best->geometry().top() > w.scanspeed->geometry().bottom());
        QVERIFY(w.best->geometry().bottom() < w.ProgressBar->geometry().top());
        QVERIFY(std::abs(w.best->x() - w.scanspeed->x()) <= 2);
        QVERIFY2(w.best->width() >= w.best->sizeHint().width(), qPrintable(w.best->text()));
        for (QLabel* l : {w.Label1, w.Label2, w.Label3, w.Label4, w.Label5}) {
            QVERIFY(l->font().bold());
            QVERIFY2(l->width() >= l->sizeHint().width(), qPrintable(l->text()));
        }
        for (QPushButton* b : {w.Button1, w.Button2, w.Button3, w.Button4, w.make, w.exit})
            QVERIFY2(b->width() >= b->fontMetrics().horizontalAdvance(b->text()), qPrintable(b->text()));
    }

    void tabOrder()
    {
        TMainform& w = *w_;
        const std::vector<QWidget*> order = {w.newfile,  w.patchfile, w.exit,    w.make,   w.buffsize->edit(),
                                             w.scanspeed->edit(), w.Button1, w.folder1, w.Button2, w.Button3,
                                             w.folder3,  w.Button4,   w.applywindow, w.best, w.diffkind,
                                             w.selfapplying, w.help, w.oldfile};
        for (QWidget* next : order) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
    }

    void spinLeavingClamps_data()
    {
        QTest::addColumn<bool>("buffer");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::newRow("buffer 100000") << true << "100000" << "8192";
        QTest::newRow("buffer 10") << true << "10" << "32";
        QTest::newRow("buffer -5") << true << "-5" << "32";
        QTest::newRow("buffer 500") << true << "500" << "500";
        QTest::newRow("buffer empty") << true << "" << "";
        QTest::newRow("buffer fraction") << true << "1.5" << "1.5";
        QTest::newRow("scan 0") << false << "0" << "1";
        QTest::newRow("scan 5000") << false << "5000" << "1024";
    }

    void spinLeavingClamps()
    {
        QFETCH(bool, buffer);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        TSpinEdit* field = buffer ? w_->buffsize : w_->scanspeed;
        field->edit()->setFocus();
        field->setText(typed);
        QCOMPARE(field->text(), typed); // reading does not clamp
        QTest::mouseClick(w_->oldfile, Qt::LeftButton); // the focus leaves the field
        QCOMPARE(field->text(), shown);
    }

    void spinReading_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value");
        QTest::newRow("number") << "1000" << 1000;
        QTest::newRow("beyond the limit, unclamped") << "100000" << 100000;
        QTest::newRow("plus sign") << "+64" << 64;
        QTest::newRow("empty") << "" << 32;
        QTest::newRow("lone sign") << "-" << 32;
        QTest::newRow("fraction") << "1.5" << 32;
        QTest::newRow("pasted words") << "big" << 32;
        QTest::newRow("beyond 32 bits") << "99999999999" << 32;
    }

    void spinReading()
    {
        QFETCH(QString, text);
        QFETCH(int, value);
        w_->buffsize->setText(text);
        QCOMPARE(w_->buffsize->Value(), value);
    }

    void spinStepping_data()
    {
        QTest::addColumn<bool>("buffer");
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("direction");
        QTest::addColumn<QString>("result");
        QTest::newRow("8180 up") << true << "8180" << 1 << "8192";
        QTest::newRow("40 down") << true << "40" << -1 << "32";
        QTest::newRow("1024 up") << true << "1024" << 1 << "1056";
        QTest::newRow("empty scan speed up") << false << "" << 1 << "5";
        QTest::newRow("scan speed 1 down") << false << "1" << -1 << "1";
        QTest::newRow("out of range down") << false << "5000" << -1 << "1024";
    }

    void spinStepping()
    {
        QFETCH(bool, buffer);
        QFETCH(QString, start);
        QFETCH(int, direction);
        QFETCH(QString, result);
        TSpinEdit* field = buffer ? w_->buffsize : w_->scanspeed;
        // By key in the field, and by the field's buttons.
        field->setText(start);
        field->edit()->setFocus();
        QTest::keyClick(field->edit(), direction > 0 ? Qt::Key_Up : Qt::Key_Down);
        QCOMPARE(field->text(), result);
        field->setText(start);
        QTest::mouseClick(direction > 0 ? field->upButton() : field->downButton(), Qt::LeftButton);
        QCOMPARE(field->text(), result);
    }

    void spinButtonRepeatsWhileHeld()
    {
        TSpinEdit* field = w_->scanspeed;
        field->setValue(1);
        QTest::mousePress(field->upButton(), Qt::LeftButton);
        // Held until it has counted past 9, however slowly the machine's timers come.
        QTRY_VERIFY_WITH_TIMEOUT(field->Value() > 9, 30000);
        QTest::mouseRelease(field->upButton(), Qt::LeftButton);
        const int released = field->Value();
        QCoreApplication::processEvents();
        QCOMPARE(field->Value(), released); // and it stops when let go
    }

    void spinRefusedKeys()
    {
        TSpinEdit* field = w_->buffsize;
        field->edit()->setFocus();
        field->setText("12");
        field->edit()->end(false);
        QSignalSpy refused(field, &TSpinEdit::keyRefused);
        for (const auto key : {Qt::Key_A, Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter})
            QTest::keyClick(field->edit(), key);
        QTest::keyClicks(field->edit(), "x/");
        QCOMPARE(field->text(), QString("12"));
        QCOMPARE(refused.count(), 6);
        QTest::keyClicks(field->edit(), "3+-" + QLocale().decimalPoint());
        QCOMPARE(field->text(), "123+-" + QLocale().decimalPoint());
        QTest::keyClick(field->edit(), Qt::Key_Backspace);
        QCOMPARE(refused.count(), 6);
    }

    // The diff kind's member is stored: its making takes nearly all of the
    // bar, so that the bar (and the time left) follows the work.
    void theDiffKindsMakingTakesNearlyAllOfTheBar()
    {
        WriteFile("old.bin", RandomBytes(3000000, 80));
        QByteArray neu = RandomBytes(3000000, 80);
        neu[1000] = 'x';
        WriteFile("new.bin", neu);
        w_->oldfile->setText("old.bin");
        w_->newfile->setText("new.bin");
        w_->diffkind->setChecked(true);
        int highest = 0;
        const auto report = w_->quorvel.onprogress;
        w_->quorvel.onprogress = [&, report](double f) {
            report(f);
            OnWindowThread([&] {
                if (w_->ProgressBar->format().contains("making"))
                    highest = std::max(highest, w_->ProgressBar->value());
            });
        };
        Click(w_->make);
        QVERIFY2(w_->result->Text().startsWith("Wrote"), qPrintable(w_->result->Text()));
        QVERIFY2(highest >= 90, qPrintable(QString::number(highest)));
    }

    // The bar moves with every stage of a diff-kind make with "smallest
    // patch" (the sort of the old file, the search, the packing), never
    // back; a folder of many files counts them as they are made.
    void theBarMovesWithEveryStage()
    {
        QByteArray old = RandomBytes(24 << 20, 90), neu = old;
        for (int i = 0; i < 60; ++i)
            neu[i * 400000] = char(i);
        neu.append(RandomBytes(1 << 20, 91));
        WriteFile("old.bin", old);
        WriteFile("new.bin", neu);
        w_->oldfile->setText("old.bin");
        w_->newfile->setText("new.bin");
        w_->best->setChecked(true);
        w_->diffkind->setChecked(true);
        std::vector<double> seen;
        w_->quorvel.onprogress = [&](double f) {
            seen.push_back(f);
            w_->quorvelprogress(f);
        };
        Click(w_->make);
        QVERIFY2(w_->result->Text().startsWith("Wrote"), qPrintable(w_->result->Text()));
        QVERIFY(std::is_sorted(seen.begin(), seen.end()));
        // The sort alone takes a second or more: its share moves meanwhile.
        std::set<int> percents;
        for (const double f : seen)
            percents.insert(int(f * 100));
        QVERIFY2(percents.size() >= 20, qPrintable(QString::number(percents.size())));
        QCOMPARE(seen.back(), 1.0);

        const int files = 40;
        for (const char* tree : {"t1", "t2"})
            QDir().mkpath(tree);
        for (int i = 0; i < files; ++i) {
            const QByteArray bytes = RandomBytes(300000, 100 + i); // 12 MB: one job
            WriteFile(QString("t1/f%1").arg(i), bytes);
            WriteFile(QString("t2/f%1").arg(i), bytes + "changed");
        }
        w_->oldfile->setText("t1");
        w_->newfile->setText("t2");
        w_->patchfile->setText("t.ptc");
        std::set<int> counts;
        bool totalsRight = true;
        const auto item = w_->quorvel.onitem;
        w_->quorvel.onitem = [&](const std::string& path, std::size_t done, std::size_t total) {
            counts.insert(int(done));
            totalsRight = totalsRight && total == std::size_t(files);
            item(path, done, total);
        };
        Click(w_->make);
        w_->quorvel.onitem = item;
        QVERIFY2(w_->result->Text().contains("a folder patch"), qPrintable(w_->result->Text()));
        QVERIFY(totalsRight && counts.count(files) == 1);
        // Counted as they are made, not a job's worth at a time.
        QVERIFY2(std::any_of(counts.begin(), counts.end(), [](int n) { return n > 0 && n < files; }),
                 qPrintable(QString::number(counts.size())));
    }

    // Past 2 GiB the diff kind is taken with its box unchecked, and the
    // result line says so; sizes are grouped by thousands.
    void theDiffKindTakenPastTwoGiBIsSaid()
    {
#ifdef QUORVEL_SANITIZED
        QSKIP("2 GiB files run in the release build");
#endif
        for (const char* name : {"big.old", "big.new"}) {
            QFile f(name);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.resize((qint64(2) << 30) + 100)); // sparse
        }
        QFile neu("big.new");
        QVERIFY(neu.open(QIODevice::ReadWrite) && neu.seek(1000) && neu.write("changed") == 7);
        neu.close();
        w_->oldfile->setText("big.old");
        w_->newfile->setText("big.new");
        w_->patchfile->setText("big.ptc");
        QVERIFY(!w_->diffkind->isChecked());
        Click(w_->make);
        const QString said = w_->result->Text();
        QVERIFY2(said.endsWith(" s; the diff kind, as the single-file stream takes files of at most 2 GiB"), qPrintable(said));
        QVERIFY2(said.contains(": " + GroupedNumber(QFileInfo("big.ptc").size()) + " bytes") &&
                     GroupedNumber(QFileInfo("big.ptc").size()).contains(','),
                 qPrintable(said));
        for (const char* name : {"big.old", "big.new", "big.ptc"})
            QFile::remove(name);
    }

    // The stream takes the first half of the bar, packing the second.
    void progressPercent()
    {
        for (const auto& [fraction, percent] : std::vector<std::pair<double, int>>{{0.5, 25}, {0.996, 49}, {1.0, 50}, {0.0, 0}}) {
            w_->quorvelprogress(fraction);
            QCOMPARE(w_->ProgressBar->value(), percent);
            QCOMPARE(w_->ProgressBar->text(), QString::number(percent) + "% making");
        }
    }

    void makeWritesAnArchiveAndHidesTheBar()
    {
        const QByteArray old = RandomBytes(200000, 1);
        QByteArray neu = old;
        neu[100000] = static_cast<char>(neu[100000] ^ 1);
        WriteFile("old.bin", old);
        WriteFile("new.bin", neu);
        std::vector<int> seen, packing;
        w_->quorvel.onprogress = [this, &seen](double p) {
            w_->quorvelprogress(p);
            OnWindowThread([&] { seen.push_back(w_->ProgressBar->isVisible() ? w_->ProgressBar->value() : -1); });
        };
        const auto pack = w_->quorvel.onpackprogress;
        w_->quorvel.onpackprogress = [&, pack](double f) {
            pack(f);
            OnWindowThread([&] {
                packing.push_back(w_->ProgressBar->value());
                QVERIFY(w_->ProgressBar->text().endsWith("packing"));
                QVERIFY(!w_->make->isEnabled() && !w_->oldfile->isEnabled() && !w_->buffsize->isEnabled());
                QVERIFY(w_->exit->isEnabled());
            });
        };
        w_->oldfile->setText("old.bin");
        w_->newfile->setText("new.bin");
        w_->buffsize->setText(""); // reads as 32
        w_->scanspeed->setText("x"); // reads as 1
        BoxCatcher boxes;
        Click(w_->make);
        QVERIFY(boxes.boxes.empty());
        QVERIFY(!w_->ProgressBar->isVisible());
        QVERIFY(ValidZip("patch.ptc"));
        QVERIFY(!QFile::exists("Patch.$$$"));
        QCOMPARE(w_->quorvel.BufferSize, 32);
        QCOMPARE(w_->quorvel.scanspeed, 1);
        QCOMPARE(w_->buffsize->text(), QString(""));
        QVERIFY(!seen.empty());
        QCOMPARE(seen.back(), 50);
        // 100 only when packing is done.
        QVERIFY(packing.size() >= 2);
        QCOMPARE(packing.front(), 50);
        QCOMPARE(packing.back(), 100);
        QVERIFY(std::count(packing.begin(), packing.end(), 100) == 1);
        QVERIFY(w_->make->isEnabled() && w_->oldfile->isEnabled());
    }

    // Checked, "make" writes the smallest patch, which rebuilds the new file;
    // the tuning fields are greyed as they are not used, and come back after.
    void smallestPatchIsChosenByItsCheckBox()
    {
        // An edit every 40 bytes: nothing for first fit at 1024, copies for the smallest patch.
        EditedEvery40Bytes(*w_, 9);
        BoxCatcher boxes;
        w_->patchfile->setText("first.ptc");
        Click(w_->make);
        QVERIFY(!w_->quorvel.best);

        QTest::mouseClick(w_->best, Qt::LeftButton, {}, QPoint(4, w_->best->height() / 2));
        QVERIFY(w_->best->isChecked());
        QVERIFY(!w_->buffsize->isEnabled() && !w_->scanspeed->isEnabled());
        w_->patchfile->setText("best.ptc");
        bool greyedDuringTheRun = false;
        w_->quorvel.onprogress = [&](double p) {
            w_->quorvelprogress(p);
            OnWindowThread([&] { greyedDuringTheRun = !w_->best->isEnabled() && !w_->make->isEnabled(); });
        };
        Click(w_->make);
        QVERIFY(boxes.boxes.empty());
        QVERIFY(w_->quorvel.best && greyedDuringTheRun);
        QVERIFY(w_->best->isEnabled() && !w_->buffsize->isEnabled());
        QVERIFY(ValidZip("best.ptc"));
        QVERIFY2(QFileInfo("best.ptc").size() * 2 < QFileInfo("first.ptc").size(),
                 qPrintable(QString::number(QFileInfo("best.ptc").size())));
        QCOMPARE(::quorvel::VerifyPatch("old.bin", "new.bin", "best.ptc"), std::nullopt);

        w_->best->setChecked(false);
        QVERIFY(w_->buffsize->isEnabled() && w_->scanspeed->isEnabled());
    }

    // "diff kind" writes the second kind, far smaller for a rebuilt program.
    void diffKindIsChosenByItsCheckBox()
    {
        EditedEvery40Bytes(*w_, 10);
        BoxCatcher boxes;
        QVERIFY(!w_->diffkind->isChecked());
        QTest::mouseClick(w_->diffkind, Qt::LeftButton, {}, QPoint(4, w_->diffkind->height() / 2));
        QVERIFY(w_->diffkind->isChecked());
        w_->patchfile->setText("diff.ptc");
        Click(w_->make);
        QVERIFY(boxes.boxes.empty());
        QVERIFY(ValidZip("diff.ptc"));
        QVERIFY(::quorvel::ReadPatchFacts("diff.ptc").format == ::quorvel::PatchFormat::Diff);
        QVERIFY2(QFileInfo("diff.ptc").size() < 20000, qPrintable(QString::number(QFileInfo("diff.ptc").size())));
        QCOMPARE(::quorvel::VerifyPatch("old.bin", "new.bin", "diff.ptc"), std::nullopt);
        w_->diffkind->setChecked(false);
    }

    // A program that applies itself, run alone with no variable of this
    // environment; nothing of the run is left beside it.
    void aSelfApplyingPatchIsMadeByItsCheckBox()
    {
        EditedEvery40Bytes(*w_, 11);
        BoxCatcher boxes;
        QTest::mouseClick(w_->selfapplying, Qt::LeftButton, {}, QPoint(4, w_->selfapplying->height() / 2));
        QVERIFY(w_->selfapplying->isChecked());
        w_->patchfile->setText("update");
        Click(w_->make);
        QVERIFY(boxes.boxes.empty());
        QVERIFY(QFileInfo("update").isExecutable());
        QVERIFY2(Unwrapped(*w_->resultline).endsWith("; self-applying (update --help says how to run it)"),
                 qPrintable(Unwrapped(*w_->resultline)));
        QCOMPARE(QDir().entryList(QDir::Files | QDir::Hidden), QStringList({"new.bin", "old.bin", "update"}));
        QVERIFY(::quorvel::IsPatchArchive("update"));
        QProcess program;
        program.setProcessEnvironment(QProcessEnvironment());
        program.start("./update", {"old.bin", "out.bin"});
        QVERIFY(program.waitForFinished(60000));
        QCOMPARE(program.exitCode(), 0);
        QCOMPARE(ReadAll("out.bin"), ReadAll("new.bin"));
        w_->selfapplying->setChecked(false);
    }

    // After every run a line says where the archive went, how large it is and
    // how long it took, or the failure in the words of its box.
    void resultLineAfterAGoodAndAFailedRun()
    {
        WriteFile("old.bin", RandomBytes(100000, 5));
        WriteFile("new.bin", RandomBytes(100000, 6));
        w_->oldfile->setText("old.bin");
        w_->newfile->setText("new.bin");
        BoxCatcher boxes;
        Click(w_->make);
        const QString archive = QFileInfo("patch.ptc").absoluteFilePath();
        const QString line = Unwrapped(*w_->resultline);
        QVERIFY2(line.startsWith("Wrote " + archive + ": " + GroupedNumber(QFileInfo("patch.ptc").size()) +
                                 " bytes, "),
                 qPrintable(line));
        QVERIFY2(line.contains("% of new.bin, in ") && line.endsWith(" s"), qPrintable(line));

        w_->oldfile->setText("missing.bin");
        Click(w_->make);
        QCOMPARE(boxes.boxes.size(), size_t(1));
        QCOMPARE(w_->result->Text(), boxes.boxes[0].text);

        QVERIFY(QDir().mkdir("folder"));
        w_->oldfile->setText("old.bin");
        w_->patchfile->setText("folder");
        Click(w_->make);
        QCOMPARE(boxes.boxes.size(), size_t(2));
        QCOMPARE(w_->result->Text(), boxes.boxes[1].text);
    }

    // A file dragged from a file manager (text/uri-list) fills the field it
    // lands on; dropped elsewhere on the window it fills Old, then New.
    void droppedFilesFillTheFields()
    {
        WriteFile("a.bin", "a");
        WriteFile("b.bin", "b");
        const auto drop = [](QWidget* target, const QStringList& files) {
            QMimeData mime;
            QList<QUrl> urls;
            for (const QString& f : files)
                urls << QUrl::fromLocalFile(QFileInfo(f).absoluteFilePath());
            mime.setUrls(urls);
            const QPoint at = target->rect().center();
            QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(target, &enter);
            QDropEvent dropped(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(target, &dropped);
            return enter.isAccepted() && dropped.isAccepted();
        };
        const QString a = QFileInfo("a.bin").absoluteFilePath(), b = QFileInfo("b.bin").absoluteFilePath();
        for (QLineEdit* field : {w_->oldfile, w_->newfile, w_->patchfile}) {
            QVERIFY(drop(field, {"b.bin"}));
            QCOMPARE(field->text(), b);
        }
        w_->oldfile->clear();
        w_->newfile->clear();
        QVERIFY(drop(w_.get(), {"a.bin"}));
        QCOMPARE(w_->oldfile->text(), a);
        QVERIFY(drop(w_.get(), {"b.bin"}));
        QCOMPARE(w_->newfile->text(), b);
        w_->oldfile->clear();
        w_->newfile->clear();
        QVERIFY(drop(w_.get(), {"a.bin", "b.bin"}));
        QCOMPARE(w_->oldfile->text(), a);
        QCOMPARE(w_->newfile->text(), b);
    }

    void aPastedPathLosesItsTrailingLineBreak()
    {
        QApplication::clipboard()->setText("/some/file\n");
        w_->oldfile->clear();
        w_->oldfile->paste();
        QCOMPARE(w_->oldfile->text(), QString("/some/file"));
    }

    // The dialog starts in the folder last used, also after a restart.
    void theDialogStartsInTheFolderLastUsed()
    {
        QVERIFY(QDir().mkdir("chosen"));
        const QString folder = QFileInfo("chosen").absoluteFilePath();
        WhenDialogOpens([&](QFileDialog* dialog) {
            dialog->findChild<QLineEdit*>("fileNameEdit")->setText(folder + "/x.bin");
            static_cast<QDialog*>(dialog)->accept();
        });
        Click(w_->Button1);
        QTRY_COMPARE(w_->oldfile->text(), folder + "/x.bin");
        w_ = std::make_unique<TMainform>(); // as after a restart
        w_->show();
        QString startedIn;
        WhenDialogOpens([&](QFileDialog* dialog) {
            startedIn = dialog->directory().absolutePath();
            dialog->reject();
        });
        Click(w_->Button3);
        QTRY_COMPARE(startedIn, folder);
    }

    // Beside "..." of Old and New, in both windows, a button chooses a folder.
    void theFolderButtonsChooseFolders()
    {
        QVERIFY(QDir().mkpath("tree"));
        const QString tree = QFileInfo("tree").absoluteFilePath();
        Click(w_->applywindow);
        TApplyform& a = *w_->applyform;
        const std::tuple<QAbstractButton*, QLineEdit*, QWidget*> cases[] = {
            {w_->folder1, w_->oldfile, w_.get()}, {w_->folder3, w_->newfile, w_.get()},
            {a.folder1, a.oldfile, &a},           {a.folder3, a.newfile, &a}};
        for (const auto& [button, field, window] : cases) {
            field->clear();
            QVERIFY(!button->icon().isNull());
            QVERIFY(button->geometry().right() < static_cast<QWidget*>(window)->width());
            bool folderMode = false;
            WhenDialogOpens([&](QFileDialog* d) {
                folderMode = d->fileMode() == QFileDialog::Directory;
                d->findChild<QLineEdit*>("fileNameEdit")->setText(tree);
                static_cast<QDialog*>(d)->accept();
            });
            Click(button);
            QTRY_COMPARE(field->text(), tree);
            QVERIFY(folderMode);
        }
    }

    // The main window's dialog is kept between uses: a completion list it
    // showed when it was accepted does not stay over the window.
    void noCompletionListOutlivesTheDialog()
    {
        QVERIFY(QDir().mkpath("folder-a"));
        QAbstractItemView* list = nullptr;
        WhenDialogOpens([&](QFileDialog* d) {
            QLineEdit* name = d->findChild<QLineEdit*>("fileNameEdit");
            name->setText(QFileInfo("folder-a").absoluteFilePath());
            QVERIFY(name->completer() != nullptr);
            list = name->completer()->popup();
            list->show(); // as typing leaves it
            static_cast<QDialog*>(d)->accept();
        });
        Click(w_->folder1);
        QTRY_VERIFY(list != nullptr);
        QTRY_COMPARE(w_->oldfile->text(), QFileInfo("folder-a").absoluteFilePath());
        QVERIFY(!list->isVisible());
    }

    // "diff kind" and "smallest patch" come back after a restart as they were left.
    void theKindBoxesComeBackAfterARestart()
    {
        QVERIFY(!w_->best->isChecked() && !w_->diffkind->isChecked() && !w_->selfapplying->isChecked());
        w_->best->setChecked(true);
        w_->diffkind->setChecked(true);
        w_->selfapplying->setChecked(true);
        w_ = std::make_unique<TMainform>(); // as after a restart
        w_->show();
        QVERIFY(w_->best->isChecked() && w_->diffkind->isChecked() && w_->selfapplying->isChecked());
        w_->selfapplying->setChecked(false);
        QVERIFY(!w_->buffsize->isEnabled()); // as "smallest patch" leaves it
        w_->diffkind->setChecked(false);
        w_ = std::make_unique<TMainform>();
        QVERIFY(w_->best->isChecked() && !w_->diffkind->isChecked());
    }

    // Each file dialog says which field it fills.
    void fileDialogsNameTheirField()
    {
        Click(w_->applywindow);
        TApplyform& a = *w_->applyform;
        const std::tuple<QAbstractButton*, QString> cases[] = {
            {w_->Button1, "Choose the old file"},  {w_->folder3, "Choose the new folder"},
            {w_->Button2, "Choose the patch file"}, {a.Button2, "Choose the patch file"},
            {a.folder1, "Choose the old folder"},   {a.Button4, "Choose the public key"}};
        for (const auto& [button, title] : cases) {
            QString shown;
            WhenDialogOpens([&](QFileDialog* d) {
                shown = d->windowTitle();
                static_cast<QDialog*>(d)->reject();
            });
            Click(button);
            QTRY_COMPARE(shown, title);
        }
    }

    // Typing in Old opens its list of recent paths; a click into New closes
    // the list and lands in New, so that the next typing goes there. The
    // entries keep the end of each path in full.
    void aClickBesideTheCompletionListIsNotSwallowed()
    {
        QSettings().setValue("recent/old", QStringList{QDir::currentPath() + "/releases/1.0/app.bin",
                                                       QDir::currentPath() + "/releases/1.1/app.bin"});
        w_ = std::make_unique<TMainform>();
        w_->show();
        QVERIFY(QTest::qWaitForWindowExposed(w_.get()));
        w_->oldfile->clear();
        w_->newfile->clear();
        w_->oldfile->setFocus();
        QTest::keyClicks(w_->oldfile, QDir::currentPath().left(3));
        QAbstractItemView* list = w_->oldfile->completer()->popup();
        QTRY_VERIFY(list->isVisible());
        QCOMPARE(list->textElideMode(), Qt::ElideLeft);
        const QString typed = w_->oldfile->text();
        // Through the window system, as a real click comes: the open list takes it first.
        QTest::mouseClick(w_->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                          w_->newfile->mapTo(w_.get(), w_->newfile->rect().center()));
        QTRY_VERIFY(!list->isVisible());
        QTRY_VERIFY(w_->newfile->hasFocus());
        QTest::keyClicks(QApplication::focusWidget(), "new.bin");
        QCOMPARE(w_->newfile->text(), QString("new.bin"));
        QCOMPARE(w_->oldfile->text(), typed);
    }

    // An empty field the run needs is named, before any run; "compress" needs no patch name.
    void anEmptyFieldIsNamedBeforeAnyRun()
    {
        const struct {
            QLineEdit* field;
            QPushButton* button;
            const char* said;
        } cases[] = {
            {w_->oldfile, w_->make, "Old file is empty: name the old file (or folder) the patch starts from."},
            {w_->newfile, w_->make, "New file is empty: name the new file (or folder) the patch makes."},
            {w_->patchfile, w_->make, "Patch File is empty: name the patch archive to write."},
            {w_->oldfile, w_->Button4, "Old file is empty: name the file to pack."},
            {w_->newfile, w_->Button4, "New file is empty: name the ZIP archive to write."},
        };
        for (const auto& c : cases) {
            w_->oldfile->setText("old.bin");
            w_->newfile->setText("new.bin");
            w_->patchfile->setText("p.ptc");
            c.field->clear();
            w_->result->Show("an earlier run's words");
            BoxCatcher boxes;
            Click(c.button);
            QCOMPARE(boxes.boxes.size(), size_t(1));
            QCOMPARE(boxes.boxes[0].text, QString(c.said));
            QVERIFY(!w_->ProgressBar->isVisible());
            QCOMPARE(w_->result->Text(), QString());
        }
    }

    // "contents…" shows what the patch holds before it is applied, and after
    // a folder apply what that apply changed.
    void theApplyWindowShowsWhatThePatchHolds()
    {
        TwoReleases("c", 100000, 61);
        WriteFile("c1/gone.txt", "dropped");
        quorvel::MakePatch("c1", "c2", "c.ptc", {});
        Click(w_->applywindow);
        TApplyform& a = *w_->applyform;
        BoxCatcher boxes;
        a.patchfile->clear();
        Click(a.contents);
        QCOMPARE(boxes.boxes.size(), size_t(1));
        QVERIFY2(boxes.boxes[0].text.contains("Patch File is empty"), qPrintable(boxes.boxes[0].text));
        QVERIFY(a.contentsform_.isNull());

        a.patchfile->setText("c.ptc");
        Click(a.contents);
        QVERIFY(!a.contentsform_.isNull());
        auto* lines = a.contentsform_->findChild<QPlainTextEdit*>("lines");
        QVERIFY(lines != nullptr);
        const QString text = lines->toPlainText();
        for (const char* said : {"folder patch of", "lib/core.so", "added.txt", "gone.txt", "signature:"})
            QVERIFY2(text.contains(said), qPrintable(said + QString(" in ") + text));
        QVERIFY(a.contentsform_->isVisible());
        QVERIFY(a.isEnabled()); // not modal: the window goes on
        // Beside the apply window, not over it.
        QVERIFY(!a.contentsform_->frameGeometry().intersects(a.frameGeometry()));
        // The search finds each match in turn, from the top again after the last.
        auto* search = a.contentsform_->findChild<QLineEdit*>("search");
        auto* found = a.contentsform_->findChild<QLabel*>("found");
        QTest::keyClicks(search, "core.so");
        QCOMPARE(lines->textCursor().selectedText(), QString("core.so"));
        const int first = lines->textCursor().position();
        int round = 0;
        do {
            QTest::keyClick(search, Qt::Key_Return);
            QVERIFY(a.contentsform_ != nullptr && a.contentsform_->isVisible()); // Enter finds, it does not close
            QCOMPARE(lines->textCursor().selectedText(), QString("core.so"));
        } while (lines->textCursor().position() != first && ++round < 20);
        QCOMPARE(lines->textCursor().position(), first);
        QVERIFY(found->text().isEmpty());
        QTest::keyClicks(search, "-nowhere");
        QCOMPARE(found->text(), QString("not found"));
        a.contentsform_->close();
        QTRY_VERIFY(a.contentsform_.isNull());

        a.oldfile->setText("c1");
        a.newfile->setText("c1");
        a.confirmReplace = [](const QString&) { return true; };
        Click(a.apply);
        QVERIFY(a.contents->isVisible() && !a.stop->isVisible());
        QVERIFY2(a.result->Text().startsWith("Wrote "), qPrintable(a.result->Text()));
        Click(a.contents);
        QVERIFY(!a.contentsform_.isNull());
        const QString after = a.contentsform_->findChild<QPlainTextEdit*>("lines")->toPlainText();
        QVERIFY2(after.startsWith("Applied to " + QFileInfo("c1").absoluteFilePath() + " on "), qPrintable(after));
        QVERIFY2(after.contains("1 file patched"), qPrintable(after));
        a.contentsform_->close();
        QVERIFY(boxes.boxes.size() == 1);
    }

    // In the apply window a dialog starts at the file its field names, else
    // in the folder last used.
    void theApplyDialogStartsAtItsFieldsFile()
    {
        QVERIFY(QDir().mkpath("downloads") && QDir().mkpath("elsewhere"));
        WriteFile("downloads/update.ptc", RandomBytes(100, 52));
        Click(w_->applywindow);
        TApplyform& a = *w_->applyform;
        a.patchfile->setText("downloads/update.ptc");
        QString startedIn, selected;
        WhenDialogOpens([&](QFileDialog* dialog) {
            startedIn = dialog->directory().absolutePath();
            selected = dialog->selectedFiles().value(0);
            dialog->reject();
        });
        Click(a.Button2);
        QTRY_COMPARE(startedIn, QFileInfo("downloads").absoluteFilePath());
        QCOMPARE(selected, QFileInfo("downloads/update.ptc").absoluteFilePath());
        // An empty field: the folder last used.
        QSettings().setValue("dialog/folder", QFileInfo("elsewhere").absoluteFilePath());
        a.newfile->clear();
        startedIn.clear();
        WhenDialogOpens([&](QFileDialog* dialog) {
            startedIn = dialog->directory().absolutePath();
            dialog->reject();
        });
        Click(a.Button3);
        QTRY_COMPARE(startedIn, QFileInfo("elsewhere").absoluteFilePath());
    }

    // The paths of the last run come back after a restart, and each field
    // offers its recent ones.
    void lastPathsComeBackAfterARestart()
    {
        WriteFile("old.bin", RandomBytes(20000, 50));
        WriteFile("new.bin", RandomBytes(20000, 51));
        for (const char* patch : {"first.ptc", "second.ptc"}) {
            w_->oldfile->setText("old.bin");
            w_->newfile->setText("new.bin");
            w_->patchfile->setText(patch);
            Click(w_->make);
            QVERIFY(w_->result->Text().startsWith("Wrote"));
        }
        // Kept whole (a start from another folder names the same files), and for this user alone.
        const QString here = QDir::currentPath() + '/';
        QDir::setCurrent(QDir::tempPath());
        w_ = std::make_unique<TMainform>(); // as after a restart
        w_->show();
        QCOMPARE(w_->oldfile->text(), here + "old.bin");
        QCOMPARE(w_->newfile->text(), here + "new.bin");
        QCOMPARE(w_->patchfile->text(), here + "second.ptc");
        QDir::setCurrent(here);
        QCOMPARE(w_->Label1->text(), QString("Old file"));
        auto* offered = qobject_cast<QStringListModel*>(w_->patchfile->completer()->model());
        QVERIFY(offered != nullptr);
        QCOMPARE(offered->stringList(), QStringList({here + "second.ptc", here + "first.ptc"}));
        const QFileInfo settings(QSettings().fileName());
        struct stat file {}, folder {};
        QCOMPARE(::stat(QFile::encodeName(settings.absoluteFilePath()).constData(), &file), 0);
        QCOMPARE(::stat(QFile::encodeName(settings.absolutePath()).constData(), &folder), 0);
        QCOMPARE(file.st_mode & 0777, 0600u);
        QCOMPARE(folder.st_mode & 0777, 0700u);
    }

    // The apply window, opened from the main one: applies, verifies, and
    // refuses a wrong old file with the command line's words and nothing written.
    void theApplyWindowAppliesVerifiesAndRefuses()
    {
        const QByteArray old = RandomBytes(300000, 7);
        QByteArray neu = old;
        neu.insert(1000, "inserted");
        WriteFile("old.bin", old);
        WriteFile("new.bin", neu);
        WriteFile("other.bin", RandomBytes(300000, 8));
        w_->oldfile->setText("old.bin");
        w_->newfile->setText("new.bin");
        BoxCatcher boxes;
        Click(w_->make);
        Click(w_->applywindow);
        QVERIFY(w_->applyform && w_->applyform->isVisible());
        TApplyform& a = *w_->applyform;
        QCOMPARE(a.oldfile->text(), QString("old.bin"));
        QCOMPARE(a.patchfile->text(), QString("patch.ptc"));
        a.newfile->setText("rebuilt.bin");
        Click(a.apply);
        QVERIFY(boxes.boxes.empty());
        QFile rebuilt("rebuilt.bin");
        QVERIFY(rebuilt.open(QIODevice::ReadOnly));
        QCOMPARE(rebuilt.readAll(), neu);
        QVERIFY2(Unwrapped(*a.resultline).startsWith("Wrote " + QFileInfo("rebuilt.bin").absoluteFilePath()),
                 qPrintable(Unwrapped(*a.resultline)));
        QVERIFY(!a.ProgressBar->isVisible() && a.apply->isEnabled());

        a.newfile->setText("new.bin");
        Click(a.verify);
        QVERIFY(boxes.boxes.empty());
        QCOMPARE(Unwrapped(*a.resultline), QString("patch.ptc turns old.bin into new.bin exactly; the patch is not signed"));

        a.oldfile->setText("other.bin");
        a.newfile->setText("out.bin");
        Click(a.apply);
        QCOMPARE(boxes.boxes.size(), size_t(1));
        QVERIFY2(boxes.boxes[0].text.startsWith("other.bin is not the file this patch was made for: it has 300000 "
                                                "bytes and checksum "),
                 qPrintable(boxes.boxes[0].text));
        QCOMPARE(boxes.boxes[0].icon, QMessageBox::Critical);
        QCOMPARE(a.result->Text(), boxes.boxes[0].text);
        QVERIFY(!QFile::exists("out.bin"));
        QVERIFY(a.apply->isEnabled());
        // The last good apply's paths come back in a new apply window.
        TApplyform again;
        QCOMPARE(again.oldfile->text(), QFileInfo("old.bin").absoluteFilePath());
        QCOMPARE(again.patchfile->text(), QFileInfo("patch.ptc").absoluteFilePath());
        QCOMPARE(again.newfile->text(), QFileInfo("rebuilt.bin").absoluteFilePath());
    }

    // With a public key set (and remembered), the apply window takes signed
    // patches only, and says who signed them.
    // "stop" in the apply window ends the apply with nothing written, and
    // says that a New which stood there is as it was, and only then.
    void theApplyWindowsStopSaysOnlyWhatIsTrue()
    {
        SignedPatch(23);
        Click(w_->applywindow);
        static TApplyform* stopped = nullptr;
        stopped = w_->applyform.get();
        // Stopped once the signature is checked, before anything is written.
        quorvel::SetInterruptionHook([](const char* stage, std::size_t) {
            if (std::string(stage) == "signed")
                OnWindowThread([] { QTest::mouseClick(stopped->stop, Qt::LeftButton); });
        });
        TApplyform& a = *w_->applyform;
        a.confirmReplace = [](const QString&) { return true; };
        a.oldfile->setText("old.bin");
        a.patchfile->setText("patch.ptc");
        a.publickey->setText("k.pub");
        for (const bool stoodThere : {false, true}) {
            QFile::remove("target.bin");
            if (stoodThere)
                WriteFile("target.bin", "what stood here");
            a.newfile->setText("target.bin");
            BoxCatcher boxes;
            Click(a.apply);
            QVERIFY(boxes.boxes.empty());
            QCOMPARE(a.result->Text(), stoodThere ? QString("Stopped: nothing was written, target.bin is as it was")
                                                  : QString("Stopped: nothing was written"));
            QCOMPARE(QFileInfo::exists("target.bin"), stoodThere);
        }
        quorvel::SetInterruptionHook(nullptr);
        QFile kept("target.bin");
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("what stood here"));
        a.publickey->clear();
    }

    void theApplyWindowHoldsPatchesToTheTrustedKey()
    {
        const std::string id = SignedPatch(21);
        Click(w_->applywindow);
        TApplyform& a = *w_->applyform;
        a.oldfile->setText("old.bin");
        a.patchfile->setText("patch.ptc");
        a.newfile->setText("rebuilt.bin");
        Click(a.apply);
        QVERIFY2(a.result->Text().endsWith("; its signature (key ID " + QString::fromStdString(id) +
                                              ") was not checked: no public key is set"),
                 qPrintable(a.result->Text()));
        a.publickey->setText("k.pub");
        a.newfile->setText("new.bin");
        BoxCatcher boxes;
        Click(a.verify);
        QVERIFY(boxes.boxes.empty());
        QCOMPARE(a.result->Text(),
                 "patch.ptc turns old.bin into new.bin exactly; signed by key ID " + QString::fromStdString(id));

        QFile::remove("patch.ptc.minisig");
        a.newfile->setText("unsigned.bin");
        Click(a.apply);
        QCOMPARE(boxes.boxes.size(), size_t(1));
        QVERIFY2(boxes.boxes[0].text.startsWith("patch.ptc is not signed: patch.ptc.minisig is missing (a signature "
                                                "by key ID " + QString::fromStdString(id)),
                 qPrintable(boxes.boxes[0].text));
        QVERIFY(!QFile::exists("unsigned.bin"));

        TApplyform again;
        QCOMPARE(again.publickey->text(), QString("k.pub"));
        again.publickey->clear(); // the other tests run without a key
    }

    void withoutADisplayItSaysSoAndEnds()
    {
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(name);
        program.setProcessEnvironment(env);
        program.start(QUORVEL_PROGRAM, {});
        QVERIFY(program.waitForFinished(10000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 1);
        QCOMPARE(program.readAllStandardError(),
                 QByteArray("quorvel needs a desktop session; use quorvel-cli on the command line\n"));
    }

    // A display that is named but cannot be reached, or a platform that does
    // not exist: one line and status 1, not the toolkit's abort.
    void anUnreachableDisplayIsOneLineAndStatusOne()
    {
        const struct {
            const char *name, *value, *said;
        } cases[] = {
            {"DISPLAY", ":77", "quorvel: cannot open a window (DISPLAY=:77): could not connect to display :77\n"},
            {"QT_QPA_PLATFORM", "nowhere", "quorvel: cannot open a window (QT_QPA_PLATFORM=nowhere): Could not find "
                                          "the Qt platform plugin \"nowhere\" in \"\"\n"},
        };
        for (const auto& c : cases) {
            QProcess program;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
                env.remove(name);
            env.insert(c.name, c.value);
            program.setProcessEnvironment(env);
            program.start(QUORVEL_PROGRAM, {});
            QVERIFY(program.waitForFinished(10000));
            QCOMPARE(program.exitStatus(), QProcess::NormalExit);
            QCOMPARE(program.exitCode(), 1);
            QCOMPARE(QString::fromLocal8Bit(program.readAllStandardError()), QString::fromLatin1(c.said));
        }
    }

    void makeFailureIsShownAndTheWindowGoesOn()
    {
        const QString missing = dir_->filePath("missing.bin");
        WriteFile("new.bin", "data");
        w_->oldfile->setText(missing);
        w_->newfile->setText("new.bin");
        BoxCatcher boxes;
        Click(w_->make);
        QCOMPARE(boxes.boxes.size(), size_t(1));
        QCOMPARE(boxes.boxes[0].text, "Cannot open file " + missing + ": No such file or directory.");
        QCOMPARE(boxes.boxes[0].icon, QMessageBox::Critical);
        QCOMPARE(boxes.boxes[0].title, App()->BoxTitle()); // the program's name as the windows spell it
        QVERIFY(App()->BoxTitle().at(0).isUpper() && App()->BoxTitle().mid(1) == App()->Title().mid(1));
        QVERIFY(!w_->ProgressBar->isVisible()); // gone after a failure as after success
        QCOMPARE(w_->oldfile->text(), missing);

        // An empty field: named, not a blank where a name would be.
        w_->oldfile->clear();
        Click(w_->make);
        QCOMPARE(boxes.boxes.size(), size_t(2));
        QCOMPARE(boxes.boxes[1].text, QString("Old file is empty: name the old file (or folder) the patch starts from."));

        WriteFile("old.bin", "data");
        w_->oldfile->setText("old.bin");
        Click(w_->make);
        QCOMPARE(boxes.boxes.size(), size_t(2));
        QVERIFY(!w_->ProgressBar->isVisible());
        QVERIFY(ValidZip("patch.ptc"));
    }

    void archiveFailureIsOneBoxAndHidesTheBar()
    {
        WriteFile("old.bin", "old data");
        WriteFile("new.bin", "new data");
        w_->oldfile->setText("old.bin");
        w_->newfile->setText("new.bin");
        QVERIFY(QDir().mkdir("folder"));
        w_->patchfile->setText("folder");
        BoxCatcher boxes;
        Click(w_->make);
        QCOMPARE(boxes.boxes.size(), size_t(1));
        QCOMPARE(boxes.boxes[0].text, QString("Cannot write the patch archive folder: it is a folder"));
        QCOMPARE(boxes.boxes[0].title, App()->BoxTitle());
        QVERIFY(!w_->ProgressBar->isVisible());
        QVERIFY(!QFile::exists("Patch.$$$"));
    }

    // A file that is not a ZIP archive is replaced by make or compress only
    // after the user says yes to a question naming it; an archive without asking.
    void replacingAFileThatIsNotAnArchiveIsAsked()
    {
        WriteFile("old.bin", RandomBytes(5000, 3));
        WriteFile("new.bin", RandomBytes(5000, 4));
        WriteFile("notes.txt", "my notes");
        QStringList asked;
        bool answer = false;
        w_->confirmReplace = [&](const QString& path) {
            asked << path;
            return answer;
        };
        w_->oldfile->setText("old.bin");
        w_->newfile->setText("notes.txt");
        Click(w_->Button4); // compress: its target is "New file"
        w_->newfile->setText("new.bin");
        w_->patchfile->setText("notes.txt");
        Click(w_->make);
        QCOMPARE(asked, QStringList({"notes.txt", "notes.txt"}));
        QFile notes("notes.txt");
        QVERIFY(notes.open(QIODevice::ReadOnly));
        QCOMPARE(notes.readAll(), QByteArray("my notes"));
        notes.close();
        QVERIFY(!w_->ProgressBar->isVisible());

        answer = true;
        Click(w_->make);
        QCOMPARE(asked.size(), 3);
        QVERIFY(ValidZip("notes.txt"));
        Click(w_->make); // now an archive: replaced without a question
        QCOMPARE(asked.size(), 3);
    }

    void compressLeavesTheGeneratorsTuningAlone()
    {
        WriteFile("data.bin", RandomBytes(5000, 2));
        w_->quorvel.PatchFile = "kept.ptc";
        w_->quorvel.BufferSize = 77;
        w_->quorvel.scanspeed = 9;
        w_->oldfile->setText("data.bin");
        w_->newfile->setText("data.zip");
        w_->patchfile->setText("other.ptc");
        w_->buffsize->setText("2048");
        w_->scanspeed->setText("16");
        BoxCatcher boxes;
        Click(w_->Button4);
        QVERIFY(boxes.boxes.empty());
        QCOMPARE(w_->quorvel.PatchFile, std::string("kept.ptc"));
        QCOMPARE(w_->quorvel.BufferSize, 77);
        QCOMPARE(w_->quorvel.scanspeed, 9);
        QCOMPARE(w_->quorvel.OldFile, std::string("data.bin"));
        QVERIFY(!w_->ProgressBar->isVisible());
        QVERIFY(ValidZip("data.zip"));
    }

    void browseRemembersTheConfirmedPathAndCancelChangesNothing()
    {
        const QString typed = dir_->filePath("new archive.ptc"); // does not exist yet
        QString title = "unset";
        QStringList filters, offered;
        WhenDialogOpens([&](QFileDialog* d) {
            title = d->windowTitle();
            filters = d->nameFilters();
            offered = d->selectedFiles();
            d->findChild<QLineEdit*>("fileNameEdit")->setText(typed); // as a user types it
            static_cast<QDialog*>(d)->accept();
        });
        Click(w_->Button2);
        QCOMPARE(w_->patchfile->text(), typed);
        QCOMPARE(title, QString("Choose the patch file"));
        QVERIFY2(filters.size() == 1 && filters[0].endsWith("(*)"), qPrintable(filters.join(";")));
        QVERIFY2(offered.isEmpty() || QFileInfo(offered[0]).isDir(), qPrintable(offered.join(";")));

        WhenDialogOpens([&](QFileDialog* d) {
            offered = d->selectedFiles();
            d->reject();
        });
        w_->oldfile->setText("as typed");
        Click(w_->Button1);
        QCOMPARE(offered, QStringList{typed});
        QCOMPARE(w_->oldfile->text(), QString("as typed"));

        // The cancel did not replace the remembered path.
        WhenDialogOpens([&](QFileDialog* d) {
            offered = d->selectedFiles();
            static_cast<QDialog*>(d)->accept();
        });
        Click(w_->Button3);
        QCOMPARE(offered, QStringList{typed});
        QCOMPARE(w_->newfile->text(), typed);
    }

    // Two folders make a folder patch; a right-click on "..." picks a folder;
    // the apply window applies it in place and verifies it.
    void foldersMakeAFolderPatchAndApplyInPlace()
    {
        const QByteArray changed = TwoReleases("v", 200000, 31);
        bool folderMode = false;
        WhenDialogOpens([&](QFileDialog* d) {
            folderMode = d->fileMode() == QFileDialog::Directory;
            d->findChild<QLineEdit*>("fileNameEdit")->setText(dir_->filePath("v1")); // as a user types it
            static_cast<QDialog*>(d)->accept();
        });
        emit w_->Button1->customContextMenuRequested({});
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        QVERIFY(folderMode);
        QCOMPARE(w_->oldfile->text(), dir_->filePath("v1"));
        w_->newfile->setText("v2");
        w_->patchfile->setText("v.ptc");
        // The labels follow what the fields name.
        QCOMPARE(w_->Label1->text(), QString("Old folder"));
        QCOMPARE(w_->Label2->text(), QString("New folder"));
        QVERIFY(w_->Label1->geometry().right() < w_->oldfile->geometry().left());
        BoxCatcher boxes;
        Click(w_->make);
        QVERIFY(boxes.boxes.empty());
        QVERIFY2(w_->result->Text().contains(", a folder patch to v2, in "), qPrintable(w_->result->Text()));

        Click(w_->applywindow);
        TApplyform& a = *w_->applyform;
        a.oldfile->setText("v1");
        a.patchfile->setText("v.ptc");
        a.newfile->setText("v1");
        a.confirmReplace = [](const QString&) { return true; };
        Click(a.apply);
        QVERIFY2(boxes.boxes.empty(), boxes.boxes.empty() ? "" : qPrintable(boxes.boxes[0].text));
        QVERIFY2(a.result->Text().startsWith("Wrote " + QFileInfo("v1").absoluteFilePath() + ": the new folder"),
                 qPrintable(a.result->Text()));
        QFile core("v1/lib/core.so");
        QVERIFY(core.open(QIODevice::ReadOnly));
        QCOMPARE(core.readAll(), changed);
        a.oldfile->setText("v1");
        a.newfile->setText("v2");
        // v1 is now the new tree: verifying against it is refused, naming the first old file that changed.
        Click(a.verify);
        QCOMPARE(boxes.boxes.size(), size_t(1));
        QVERIFY2(boxes.boxes[0].text.contains("is not the file this patch was made for"), qPrintable(boxes.boxes[0].text));
    }

    // An in-place apply that would replace a file the user edited asks
    // first, naming it: "no" writes nothing, "yes" goes on.
    // A file the patch reads and patches, edited since: refused with nothing
    // changed, saying so and what can be done.
    void anEditedFileThePatchChangesSaysWhatToDo()
    {
        TwoReleases("e", 100000, 62);
        quorvel::MakePatch("e1", "e2", "e.ptc", {});
        WriteFile("e1/lib/core.so", RandomBytes(100001, 62));
        Click(w_->applywindow);
        TApplyform& a = *w_->applyform;
        a.oldfile->setText("e1");
        a.patchfile->setText("e.ptc");
        a.newfile->setText("e1");
        a.confirmReplace = [](const QString&) { return true; };
        BoxCatcher boxes;
        Click(a.apply);
        QCOMPARE(boxes.boxes.size(), size_t(1));
        const QString said = boxes.boxes[0].text;
        QVERIFY2(said.contains("core.so is not the file this patch was made for") &&
                     said.contains("nothing was changed. Put back the file this patch was made for"),
                 qPrintable(said));
        QCOMPARE(a.result->Text(), said);
        QVERIFY(!QFileInfo::exists("e1/added.txt"));
        QCOMPARE(QFileInfo("e1/lib/core.so").size(), qint64(100001));
    }

    void anEditedFileInPlaceIsAskedAbout()
    {
        QDir().mkpath("r1/etc");
        QDir().mkpath("r2/etc");
        WriteFile("r1/etc/app.conf", "colour=blue\n");
        WriteFile("r2/etc/app.conf", RandomBytes(3000, 41));
        WriteFile("r2/added.txt", "new in 2");
        w_->oldfile->setText("r1");
        w_->newfile->setText("r2");
        w_->patchfile->setText("r.ptc");
        Click(w_->make);
        QVERIFY2(w_->result->Text().contains("a folder patch"), qPrintable(w_->result->Text()));
        WriteFile("r1/etc/app.conf", "colour=red\n");

        Click(w_->applywindow);
        TApplyform& a = *w_->applyform;
        a.oldfile->setText("r1");
        a.patchfile->setText("r.ptc");
        a.newfile->setText("r1");
        a.confirmReplace = [](const QString&) { return true; };
        QStringList asked;
        bool answer = false;
        a.confirmChanged = [&](const QString& refusal) {
            asked << refusal;
            return answer;
        };
        BoxCatcher boxes;
        Click(a.apply);
        QCOMPARE(asked.size(), 1);
        QVERIFY2(asked[0].contains("etc/app.conf"), qPrintable(asked[0]));
        QVERIFY(boxes.boxes.empty());
        QVERIFY2(a.result->Text().startsWith("Nothing was written"), qPrintable(a.result->Text()));
        QVERIFY(!QFileInfo::exists("r1/added.txt"));
        QFile conf("r1/etc/app.conf");
        QVERIFY(conf.open(QIODevice::ReadOnly));
        QCOMPARE(conf.readAll(), QByteArray("colour=red\n"));
        conf.close();

        answer = true;
        Click(a.apply);
        QCOMPARE(asked.size(), 2);
        QVERIFY2(a.result->Text().startsWith("Wrote "), qPrintable(a.result->Text()));
        QVERIFY(QFileInfo::exists("r1/added.txt"));
        QVERIFY(conf.open(QIODevice::ReadOnly));
        QCOMPARE(conf.readAll().size(), 3000);
    }

    // While a run goes on, make and compress are disabled; closing offers to
    // stop it, and "no" lets it finish with the window open.
    void secondRunDoesNotStartAndCloseOffersToStop()
    {
        // Unrelated files: a long literal stream, so packing lasts a while.
        WriteFile("old.bin", RandomBytes(1000000, 3));
        WriteFile("new.bin", RandomBytes(8000000, 4));
        w_->oldfile->setText("old.bin");
        w_->newfile->setText("new.bin");
        w_->buffsize->setText("32");
        int starts = 0, offered = 0;
        bool duringRun = false, stillVisible = false, stopShown = false;
        w_->confirmStop = [&] {
            ++offered;
            return false;
        };
        QMetaObject::Connection counter = connect(w_->make, &QPushButton::clicked, [&] { ++starts; });
        OnFirstProgress(*w_, [&] {
            duringRun = w_->Running() && !w_->make->isEnabled() && !w_->Button4->isEnabled();
            stopShown = w_->stop->isVisible() && w_->stop->isEnabled();
            Click(w_->make);
            Click(w_->Button4);
            w_->close();
            stillVisible = w_->isVisible();
        });
        BoxCatcher boxes;
        Click(w_->make);
        disconnect(counter);
        QVERIFY(duringRun);
        QVERIFY(stopShown);
        QVERIFY(stillVisible);
        QCOMPARE(offered, 1);
        QCOMPARE(starts, 1); // make and compress are disabled while the run goes on
        QVERIFY(w_->result->Text().startsWith("Wrote "));
        QVERIFY(boxes.boxes.empty());
        QVERIFY(ValidZip("patch.ptc"));
        QVERIFY(!QFile::exists("data.zip"));
        QVERIFY(!w_->stop->isVisible());
        // Whatever the run left queued (a close among it) is handled, then the window still stands.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QVERIFY(w_->isVisible());
    }

    // "stop", or closing and saying yes, ends a run within a second: nothing
    // is written, what stood at the target is as it was, nothing is left
    // beside it, and the result line says so.
    void aRunIsStoppedAndLeavesNothing()
    {
        WriteFile("old.bin", RandomBytes(4000000, 30));
        WriteFile("new.bin", RandomBytes(16000000, 31));
        WriteFile("patch.ptc", "");
        const struct {
            bool byClosing, stoodThere;
        } rounds[] = {{false, true}, {true, true}, {false, false}};
        for (const auto [byClosing, stoodThere] : rounds) {
            if (!w_->isVisible()) { // closed by the round before
                w_ = std::make_unique<TMainform>();
                w_->show();
            }
            w_->confirmReplace = [](const QString&) { return true; };
            w_->oldfile->setText("old.bin");
            w_->newfile->setText("new.bin");
            w_->buffsize->setText("32");
            QFile::remove("patch.ptc");
            if (stoodThere)
                WriteFile("patch.ptc", "what stood here");
            QElapsedTimer sinceStop;
            w_->confirmStop = [] { return true; };
            bool applyOffDuringTheRun = false;
            OnFirstProgress(*w_, [&] {
                sinceStop.start();
                applyOffDuringTheRun = !w_->applywindow->isEnabled();
                if (byClosing)
                    w_->close();
                else
                    QTest::mouseClick(w_->stop, Qt::LeftButton);
            });
            BoxCatcher boxes;
            Click(w_->make);
            QVERIFY(sinceStop.isValid());
            QVERIFY2(sinceStop.elapsed() < 1000, qPrintable(QString::number(sinceStop.elapsed())));
            QVERIFY(boxes.boxes.empty());
            if (!stoodThere) {
                QCOMPARE(w_->result->Text(), QString("Stopped: nothing was written"));
                QVERIFY(!QFile::exists("patch.ptc"));
                continue;
            }
            QCOMPARE(w_->result->Text(), QString("Stopped: nothing was written, patch.ptc is as it was"));
            QFile kept("patch.ptc");
            QVERIFY(kept.open(QIODevice::ReadOnly));
            QCOMPARE(kept.readAll(), QByteArray("what stood here"));
            QCOMPARE(QDir().entryList(QDir::Files | QDir::Hidden).size(), 3);
            QVERIFY(!w_->ProgressBar->isVisible() && !w_->stop->isVisible() && w_->make->isEnabled());
            // "apply…" took no patch half written; the focus is back on "make", not on "exit".
            QVERIFY(applyOffDuringTheRun);
            QVERIFY(w_->applywindow->isEnabled());
            QCOMPARE(w_->focusWidget(), static_cast<QWidget*>(w_->make));
            if (byClosing)
                QTRY_VERIFY(!w_->isVisible());
        }
    }

    // "stop" ends a diff-kind make with "smallest patch" within a second,
    // wherever it is pressed: in the sort of the old file (which alone takes
    // seconds), the search, the packing. The bar says "stopping…" at once.
    void aStopEndsADiffKindsSmallestMakeAnywhereAtOnce()
    {
        QByteArray old = RandomBytes(48 << 20, 70), neu = old;
        for (int i = 0; i < 100; ++i)
            neu[i * 400000] = char(i);
        neu.append(RandomBytes(1 << 20, 71)); // literal bytes, which the search and the packing take time over
        WriteFile("old.bin", old);
        WriteFile("new.bin", neu);
        for (const double share : {0.0, 0.5, 0.75}) {
            QFile::remove("patch.ptc");
            w_->oldfile->setText("old.bin");
            w_->newfile->setText("new.bin");
            w_->best->setChecked(true);
            w_->diffkind->setChecked(true);
            QElapsedTimer sinceStop;
            QString said;
            OnProgressAt(*w_, share, [&] {
                sinceStop.start();
                QTest::mouseClick(w_->stop, Qt::LeftButton);
                said = w_->ProgressBar->format(); // at once, before the run has ended
            });
            BoxCatcher boxes;
            Click(w_->make);
            QVERIFY2(sinceStop.isValid(), qPrintable(w_->result->Text()));
            QVERIFY2(sinceStop.elapsed() < 1000, qPrintable(QString("%1 ms at %2").arg(sinceStop.elapsed()).arg(share)));
            QCOMPARE(said, QString("stopping…"));
            QVERIFY(boxes.boxes.empty());
            QCOMPARE(w_->result->Text(), QString("Stopped: nothing was written"));
            QVERIFY(!QFile::exists("patch.ptc"));
            w_->quorvel.onprogress = [this](double p) { w_->quorvelprogress(p); };
        }
    }

    // A box or a dialog opened while a run goes on stops nothing: the run
    // ends under it, and its result is shown once the box is closed.
    void aBoxOpenDuringARunStopsNothing()
    {
        WriteFile("old.bin", RandomBytes(2000000, 40));
        WriteFile("new.bin", RandomBytes(4000000, 41));
        QFile::remove("patch.ptc");
        w_->oldfile->setText("old.bin");
        w_->newfile->setText("new.bin");
        bool endedUnderTheBox = false;
        OnFirstProgress(*w_, [&] {
            QMessageBox box(QMessageBox::Information, "Quorvel", "a box while the run goes on", QMessageBox::Ok, w_.get());
            QTimer look;
            QObject::connect(&look, &QTimer::timeout, &box, [&] {
                if (QFile::exists("patch.ptc")) { // renamed into place at the run's very end
                    endedUnderTheBox = true;
                    box.accept();
                }
            });
            look.start(10);
            QTimer::singleShot(120000, &box, &QMessageBox::accept); // a failure never hangs the suite
            box.exec();
        }, false); // the run goes on under the box
        Click(w_->make);
        QVERIFY(endedUnderTheBox);
        QVERIFY2(w_->result->Text().startsWith("Wrote"), qPrintable(w_->result->Text()));
        QVERIFY(ValidZip("patch.ptc"));
        QVERIFY(!w_->ProgressBar->isVisible() && w_->make->isEnabled());
    }

    // Before make replaces a file that is not a patch archive (a ZIP document
    // too), and before compress replaces any file, the window asks; "no"
    // keeps it. The apply window asks before replacing New.
    void existingFilesAreReplacedOnlyWhenTheUserSaysSo()
    {
        WriteFile("old.bin", RandomBytes(20000, 32));
        WriteFile("new.bin", RandomBytes(20000, 33));
        QVERIFY(QProcess::execute("python3", {"-c", "import zipfile; z = zipfile.ZipFile('photos.zip', 'w'); "
                                                    "z.writestr('a.jpg', 'jpeg'); z.close()"}) == 0);
        const QByteArray photos = [] {
            QFile f("photos.zip");
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }();
        QStringList asked, questions;
        w_->confirmReplace = [&](const QString& path) {
            asked << path;
            questions << w_->Question();
            return false;
        };
        w_->oldfile->setText("old.bin");
        w_->newfile->setText("new.bin");
        w_->patchfile->setText("photos.zip");
        w_->result->Show("an earlier run's words");
        Click(w_->make);
        QCOMPARE(w_->result->Text(), QString()); // a "No" leaves nothing of them
        w_->newfile->setText("photos.zip");
        Click(w_->Button4);
        QCOMPARE(asked, QStringList({"photos.zip", "photos.zip"}));
        // Each question says what the file becomes.
        QCOMPARE(questions, QStringList({"photos.zip exists and is not a patch. Replace it with the patch?",
                                         "photos.zip exists. Replace it with a ZIP archive of old.bin? Its present "
                                         "contents are lost."}));
        QFile f("photos.zip");
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), photos);
        f.close();

        // A patch archive at make's target is replaced without a question; compress still asks.
        w_->newfile->setText("new.bin");
        w_->patchfile->setText("patch.ptc");
        Click(w_->make);
        Click(w_->make);
        QCOMPARE(asked.size(), 2);
        w_->newfile->setText("patch.ptc");
        Click(w_->Button4);
        QCOMPARE(asked.size(), 3);

        Click(w_->applywindow);
        TApplyform& a = *w_->applyform;
        QStringList applyAsked;
        a.confirmReplace = [&](const QString& path) {
            applyAsked << path;
            return false;
        };
        a.newfile->setText("photos.zip");
        Click(a.apply);
        QCOMPARE(applyAsked, QStringList{"photos.zip"});
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), photos);
    }

    // The apply window: a drop replaces a field's text, an empty field is
    // refused before any work naming it, New gets a proposed name, and
    // opened again it takes the main window's current old file and patch.
    void theApplyWindowsFieldsAndDrops()
    {
        Click(w_->applywindow);
        TApplyform& a = *w_->applyform;
        QVERIFY(QTest::qWaitForWindowExposed(&a));
        a.oldfile->setText("/some/path");
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(dir_->filePath("dropped.bin"))});
        const QPoint at = a.oldfile->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(a.oldfile, &enter);
        QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(a.oldfile, &drop);
        QCOMPARE(a.oldfile->text(), dir_->filePath("dropped.bin"));
        QCOMPARE(a.newfile->text(), dir_->filePath("dropped.bin") + ".new"); // proposed

        a.newfile->setText("mine.bin");
        a.oldfile->setText("other.bin");
        QCOMPARE(a.newfile->text(), QString("mine.bin")); // a name of the user's own stays
        const struct {
            QLineEdit* field;
            const char* said;
        } cases[] = {{a.oldfile, "Old file is empty: name the file the patch was made for."},
                     {a.patchfile, "Patch File is empty: name the patch to apply."},
                     {a.newfile, "New file is empty: name the file to write or compare."}};
        for (const auto& c : cases) {
            a.oldfile->setText("old.bin");
            a.patchfile->setText("p.ptc");
            a.newfile->setText("out.bin");
            c.field->clear();
            a.result->Show("an earlier run's words");
            BoxCatcher boxes;
            Click(a.apply);
            QCOMPARE(boxes.boxes.size(), size_t(1));
            QCOMPARE(boxes.boxes[0].text, QString(c.said));
            QVERIFY(!a.ProgressBar->isVisible());
            QCOMPARE(a.result->Text(), QString());
        }

        // Dropped outside the fields: a patch is the patch, any other file the old file.
        a.oldfile->clear();
        a.patchfile->clear();
        WriteFile("update.ptc", "");
        WriteFile("program.bin", "");
        for (const char* name : {"update.ptc", "program.bin"}) {
            QMimeData file;
            file.setUrls({QUrl::fromLocalFile(dir_->filePath(name))});
            QDragEnterEvent enterWindow(QPoint(2, 2), Qt::CopyAction, &file, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&a, &enterWindow);
            QVERIFY(enterWindow.isAccepted());
            QDropEvent dropWindow(QPointF(2, 2), Qt::CopyAction, &file, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&a, &dropWindow);
        }
        QCOMPARE(a.patchfile->text(), dir_->filePath("update.ptc"));
        QCOMPARE(a.oldfile->text(), dir_->filePath("program.bin"));
        // The file manager's one file is the patch (quorvel --apply FILE).
        a.OpenPatch("from-the-file-manager.ptc");
        QCOMPARE(a.patchfile->text(), QString("from-the-file-manager.ptc"));

        w_->oldfile->setText("first.bin");
        w_->patchfile->setText("first.ptc");
        Click(w_->applywindow);
        w_->oldfile->setText("second.bin");
        w_->patchfile->setText("second.ptc");
        Click(w_->applywindow);
        QCOMPARE(a.oldfile->text(), QString("second.bin"));
        QCOMPARE(a.patchfile->text(), QString("second.ptc"));
    }

    // A patch given, dropped or handed over by "apply..." sets the fields for
    // what it is: Old stays only when it is of the patch's kind, and New is
    // proposed from Old, never left from another patch's run.
    void aPatchSetsTheFieldsForWhatItIs()
    {
        WriteFile("prog.bin", RandomBytes(20000, 60));
        WriteFile("prog2.bin", RandomBytes(20000, 61));
        QVERIFY(QDir().mkpath("tree-old/sub") && QDir().mkpath("tree-new/sub"));
        WriteFile("tree-old/sub/f", RandomBytes(5000, 62));
        WriteFile("tree-new/sub/f", RandomBytes(5000, 63));
        quorvel::MakePatch("prog.bin", "prog2.bin", "file.ptc");
        quorvel::MakePatch("tree-old", "tree-new", "tree.ptc");
        TApplyform a;
        const struct {
            const char* old;
            const char* patch;
            const char* oldAfter;
            const char* newAfter;
        } cases[] = {
            {"tree-old", "file.ptc", "", ""},                  // the last folder apply's paths
            {"prog.bin", "file.ptc", "prog.bin", "prog.bin.new"},
            {"prog.bin", "tree.ptc", "", ""},
            {"tree-old", "tree.ptc", "tree-old", "tree-old.new"},
            {"prog.bin", "not-yet-made.ptc", "prog.bin", "prog.bin.new"}, // unknown: Old kept
        };
        for (const auto& c : cases) {
            a.oldfile->setText(c.old);
            a.newfile->setText("from-another-run");
            a.OpenPatch(c.patch);
            QCOMPARE(a.oldfile->text(), QString(c.oldAfter));
            QCOMPARE(a.newfile->text(), QString(c.newAfter));
            QCOMPARE(a.patchfile->text(), QString(c.patch));
        }
        // "apply..." from the main window: New from its Old, not from an earlier run.
        Click(w_->applywindow);
        w_->applyform->newfile->setText("from-an-earlier-run");
        w_->oldfile->setText("prog.bin");
        w_->patchfile->setText("file.ptc");
        Click(w_->applywindow);
        QCOMPARE(w_->applyform->oldfile->text(), QString("prog.bin"));
        QCOMPARE(w_->applyform->newfile->text(), QString("prog.bin.new"));
    }

    // The whole result is shown, wrapped (a long path too), also in the
    // tooltip and copied from the context menu; the written file's folder
    // is opened by a button shown after the run.
    void theResultLineKeepsWhatMatters()
    {
        const QString folder = QString("a-rather-long-folder-name-for-releases/").repeated(4);
        QVERIFY(QDir().mkpath(folder));
        WriteFile("old.bin", RandomBytes(20000, 34));
        WriteFile("new.bin", RandomBytes(20000, 35));
        w_->oldfile->setText("old.bin");
        w_->newfile->setText("new.bin");
        w_->patchfile->setText(folder + "patch.ptc");
        Click(w_->make);
        const QString whole = w_->result->Text();
        QVERIFY2(whole.contains(folder) && whole.endsWith(" s"), qPrintable(whole));
        // All of it shown, wrapped to the line's width, at the default size.
        QCOMPARE(Unwrapped(*w_->resultline), whole);
        QVERIFY(w_->resultline->text().count('\n') >= 1);
        const QFontMetrics metrics(w_->resultline->font());
        for (const QString& row : w_->resultline->text().split('\n'))
            QVERIFY2(metrics.horizontalAdvance(row) <= w_->resultline->width(), qPrintable(row));
        QVERIFY((w_->resultline->text().count('\n') + 1) * metrics.lineSpacing() <= w_->resultline->height());
        QVERIFY(w_->rect().contains(w_->resultline->geometry()));
        QCOMPARE(w_->resultline->toolTip(), whole);
        w_->result->copy->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), whole);
        QVERIFY(w_->result->openFolder->isEnabled() && w_->showfolder->isVisible());
        QCOMPARE(w_->result->Folder(), QFileInfo(folder + "patch.ptc").absolutePath());
        // A wider window shows it on fewer rows.
        const auto rows = w_->resultline->text().count('\n');
        w_->resize(w_->width() * 4, w_->height());
        QVERIFY(w_->resultline->text().count('\n') < rows);
        QCOMPARE(Unwrapped(*w_->resultline), whole);
        // A run that writes nothing leaves no folder to show.
        w_->oldfile->setText("missing.bin");
        BoxCatcher boxes;
        Click(w_->make);
        QVERIFY(!w_->showfolder->isVisible());
    }

    void titleAndErrorTextRules_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::addColumn<bool>("title");
        QTest::newRow("plain name") << "/usr/bin/quorvel" << "quorvel" << true;
        QTest::newRow("capitals") << "/opt/QUORVEL.EXE" << "Quorvel" << true;
        QTest::newRow("first full stop") << "./build/My.Tool.bin" << "My" << true;
        QTest::newRow("letter gets a stop") << "Cannot open file x" << "Cannot open file x." << false;
        QTest::newRow("digit gets a stop") << "Cannot open file 9" << "Cannot open file 9." << false;
        QTest::newRow("slash sorts after the stop") << "Cannot open file dir/" << "Cannot open file dir/." << false;
        QTest::newRow("blank") << "Cannot open file " << "Cannot open file " << false;
        QTest::newRow("dollar") << "Cannot create file Patch.$$$" << "Cannot create file Patch.$$$" << false;
        QTest::newRow("stop") << "Done." << "Done." << false;
        QTest::newRow("parenthesis") << "(x)" << "(x)" << false;
        QTest::newRow("empty") << "" << "" << false;
    }

    void titleAndErrorTextRules()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QFETCH(bool, title);
        QCOMPARE(title ? TApplication::TitleFor(in) : TApplication::ErrorText(in), out);
    }

    // What a terminal asks for comes before any window, also without a display.
    void helpVersionAndUnknownOptions_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("said");
        QTest::newRow("help") << "--help" << 0 << "Usage: quorvel [--apply [PATCH | OLD PATCH [NEW]]]";
        QTest::newRow("-h") << "-h" << 0 << "Usage: quorvel";
        QTest::newRow("version") << "--version" << 0 << "quorvel " QUORVEL_VERSION;
        QTest::newRow("unknown") << "--aply" << 2 << "quorvel: unknown option --aply";
        QTest::newRow("too many for --apply") << "--apply a b c d e" << 2
                                              << "quorvel: --apply takes at most OLD PATCH NEW, not 5 names";
    }
    void helpVersionAndUnknownOptions()
    {
        QFETCH(QString, argument);
        QFETCH(int, code);
        QFETCH(QString, said);
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(name);
        program.setProcessEnvironment(env);
        program.start(QUORVEL_PROGRAM, argument.split(' '));
        QVERIFY(program.waitForFinished(10000));
        QCOMPARE(program.exitCode(), code);
        const QString out = QString::fromLocal8Bit(program.readAllStandardOutput() + program.readAllStandardError());
        QVERIFY2(out.startsWith(said), qPrintable(out));
    }

    // On an X display of its own: the program shows its window, and is still
    // running once the window stands (found by xdotool, never after a time).
    void programStartsAndKeepsRunning()
    {
        QProcess xvfb;
        xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"});
        QVERIFY2(xvfb.waitForReadyRead(-1), "Xvfb did not start");
        const QString display = ":" + QString::fromLatin1(xvfb.readLine()).trimmed();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("DISPLAY", display);
        env.insert("XDG_CONFIG_HOME", QDir::currentPath());
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(QUORVEL_PROGRAM, {});
        QVERIFY(program.waitForStarted());
        QProcess search;
        search.setProcessEnvironment(env);
        search.start("xdotool", {"search", "--sync", "--name", "^Quorvel$"});
        // Whichever ends first: the search finding the window, or the program.
        while (search.state() != QProcess::NotRunning && program.state() != QProcess::NotRunning)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const bool shown = search.state() == QProcess::NotRunning && search.exitCode() == 0;
        const bool running = program.state() == QProcess::Running;
        search.kill();
        search.waitForFinished();
        program.terminate();
        program.waitForFinished();
        xvfb.terminate();
        xvfb.waitForFinished();
        QVERIFY2(shown && running, program.readAllStandardError().constData());
    }

    // Last: these end the application's event loop.
    void exitEndsTheProgramWithCodeZero()
    {
        QTimer::singleShot(0, [this] { QTest::mouseClick(w_->exit, Qt::LeftButton); });
        QCOMPARE(QApplication::exec(), 0);
        QVERIFY(!w_->isVisible());
    }

    void closeFromTheFrameEndsTheProgramWithCodeZero()
    {
        QTimer::singleShot(0, [this] { w_->close(); });
        QCOMPARE(QApplication::exec(), 0);
        QVERIFY(!w_->isVisible());
    }

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<TMainform> w_;
};

int main(int argc, char** argv)
{
    // What the window remembers goes to a folder of the test's own.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    TApplication app(argc, argv);
    MainformTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "mainform_test.moc"
