/*
 * Checks the search dialog in two ways: unshown, for its fixed look, and run modally over an owner
 * window, where a click on Cancel has to end exec() and leave the dialog usable for a second run.
 */
#include "app/tfrmsearch.h"
#include "dialogs.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

using testsupport::child;

class TestTfrmSearch : public QObject {
    Q_OBJECT
private slots:
    void looksAsRequired();
    void cancelEndsTheModalSearch();
};

void TestTfrmSearch::looksAsRequired()
{
    TfrmSearch dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Search"));
    QCOMPARE(dialog.windowType(), Qt::Tool);
    QCOMPARE(dialog.size(), QSize(288, 62));
    QCOMPARE(dialog.font().pixelSize(), 11);
    QCOMPARE(dialog.findChild<QLabel *>()->text(), QStringLiteral("Suche Z-Wave Gateway..."));
    QCOMPARE(child<QPushButton>(&dialog, "btnCancel")->text(), QStringLiteral("Abbrechen"));
    // Everything fits inside the client area.
    for (QWidget *child : dialog.findChildren<QWidget *>())
        QVERIFY2(dialog.rect().contains(child->geometry()), qPrintable(child->objectName()));
}

void TestTfrmSearch::cancelEndsTheModalSearch()
{
    QWidget owner;
    owner.setGeometry(100, 100, 600, 400);
    owner.show();
    TfrmSearch dialog(&owner);
    bool wasModal = false;
    // exec() blocks, so the click is queued beforehand and runs inside the dialog's own event
    // loop. The modal state is only recorded there, because a failing QVERIFY in the lambda would
    // return from the lambda alone.
    QTimer::singleShot(0, &dialog, [&] {
        wasModal = QApplication::activeModalWidget() == &dialog;
        QTest::mouseClick(child<QPushButton>(&dialog, "btnCancel"), Qt::LeftButton);
    });
    dialog.exec();
    QVERIFY(wasModal);
    QVERIFY(!dialog.isVisible());
    // An owner at 100,100 of 600 by 400 spans 100..699 and 100..499, so its centre is (399, 299).
    QCOMPARE(dialog.geometry().center(), owner.geometry().center());
    // Kept for the whole run: it opens again for the next search.
    QTimer::singleShot(0, &dialog, [&] { child<QPushButton>(&dialog, "btnCancel")->click(); });
    dialog.exec();
    QVERIFY(!dialog.isVisible());
}

QTEST_MAIN(TestTfrmSearch)
#include "tst_tfrmsearch.moc"
