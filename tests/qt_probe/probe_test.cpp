// Drives the probe window through its widgets as a user would.
#include "probe_window.hpp"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTableView>
#include <QtTest>

using corax::qtprobe::ProbeWindow;

class ProbeWindowTest : public QObject {
    Q_OBJECT
private slots:
    void addsTypedEntries();
    void refusesBadInput_data();
    void refusesBadInput();
    void filterHidesRows();
};

// The first entry goes in by the button and the second by Return in the name field. Each
// successful add clears both fields, so the typed "10" lands in an empty size field.
void ProbeWindowTest::addsTypedEntries()
{
    ProbeWindow window;
    QSignalSpy totals(&window.model(), &corax::qtprobe::EntryModel::totalChanged);
    QTest::keyClicks(window.nameEdit(), "LOG0001.CSV");
    QTest::keyClicks(window.sizeEdit(), "4096");
    QTest::mouseClick(window.addButton(), Qt::LeftButton);
    QTest::keyClicks(window.sizeEdit(), "10");
    QTest::keyClicks(window.nameEdit(), "LOG0002.CSV");
    QTest::keyClick(window.nameEdit(), Qt::Key_Return);

    QCOMPARE(window.model().rowCount(), 2);
    QCOMPARE(window.model().totalSize(), qint64(4106));
    // Each successful add emits totalChanged once. The last argument, 4096+10, is also what the
    // status bar shows.
    QCOMPARE(totals.count(), 2);
    QCOMPARE(totals.last().at(0).toLongLong(), qint64(4106));
    QVERIFY(window.nameEdit()->text().isEmpty());
    QCOMPARE(window.statusBar()->currentMessage(), QString("4106 bytes"));
}

void ProbeWindowTest::refusesBadInput_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("size");
    QTest::newRow("empty name") << ""
                                << "1";
    // A name of only spaces becomes empty after trimming, and the model refuses empty names.
    QTest::newRow("blank name") << "   "
                                << "1";
    // "12k" fails the whole-text number parse, so nothing is added.
    QTest::newRow("size not a number") << "A.BIN"
                                       << "12k";
    QTest::newRow("negative size") << "A.BIN"
                                   << "-1";
    // KEEP.BIN is already in the model from the test body, so this row adds a duplicate.
    QTest::newRow("duplicate") << "KEEP.BIN"
                               << "1";
}

void ProbeWindowTest::refusesBadInput()
{
    QFETCH(QString, name);
    QFETCH(QString, size);
    ProbeWindow window;
    // This entry is added straight to the model, past the form. A failed form add must leave this
    // row and its size 7 unchanged.
    QVERIFY(window.model().add({"KEEP.BIN", 7}));
    QTest::keyClicks(window.nameEdit(), name);
    QTest::keyClicks(window.sizeEdit(), size);
    QTest::mouseClick(window.addButton(), Qt::LeftButton);
    QCOMPARE(window.model().rowCount(), 1);
    QCOMPARE(window.model().totalSize(), qint64(7));
    // The failure message replaces the "7 bytes" shown after the direct add.
    QCOMPARE(window.statusBar()->currentMessage(), QString("not added"));
}

void ProbeWindowTest::filterHidesRows()
{
    ProbeWindow window;
    QVERIFY(window.model().add({"LOG0001.CSV", 1}));
    QVERIFY(window.model().add({"CONFIG.INI", 2}));
    QVERIFY(window.model().add({"LOG0002.CSV", 3}));
    // The table shows the filter proxy, not the model, so its row count is what is visible; "LOG"
    // matches two of the three names.
    QTest::keyClicks(window.filterEdit(), "LOG");
    QCOMPARE(window.table()->model()->rowCount(), 2);
    window.filterEdit()->clear();
    QCOMPARE(window.table()->model()->rowCount(), 3);
}

QTEST_MAIN(ProbeWindowTest)
#include "probe_test.moc"
