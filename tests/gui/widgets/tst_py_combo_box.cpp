/*
 * Checks PyComboBox: which entries it starts with, how its arguments fill the style sheet, and
 * that changing the entries later leaves that sheet alone. Tests set only the named arguments they
 * care about and read the result back through the ordinary QComboBox interface.
 */
#include "gui/widgets/py_combo_box/py_combo_box.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

class TestPyComboBox : public QObject {
    Q_OBJECT

private slots:
    // failOnWarning() holds for one test function at a time, so it is set again before each.
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral("Could not parse"))); }

    void defaultsListBufferSizesWithFirstCurrent() {
        PyComboBox combo;
        QStringList texts;
        for (int i = 0; i < combo.count(); ++i) {
            texts << combo.itemText(i);
        }
        QCOMPARE(texts, (QStringList{"32", "64", "128", "256", "512", "1024"}));
        QCOMPARE(combo.currentText(), QStringLiteral("32"));
        QVERIFY(combo.parent() == nullptr);
    }

    void itemsAreAddedAsGiven_data() {
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<int>("currentIndex");
        // An empty list stays empty instead of falling back to the default sizes, and with no
        // entry the current index is -1.
        QTest::addRow("empty") << QStringList{} << -1;
        QTest::addRow("duplicates unsorted") << QStringList{"b", "a", "b"} << 0;
    }

    void itemsAreAddedAsGiven() {
        QFETCH(QStringList, items);
        QFETCH(int, currentIndex);
        PyComboBox combo({.items = items});
        QStringList texts;
        for (int i = 0; i < combo.count(); ++i) {
            texts << combo.itemText(i);
        }
        QCOMPARE(texts, items);
        QCOMPARE(combo.currentIndex(), currentIndex);
    }

    void styleSheetIsFilledFromTheArguments() {
        // Declared before the combo box so that it is destroyed after it; in the other order the
        // host would try to delete a child that lives on the stack.
        QWidget host;
        PyComboBox combo({.parent = &host,
                          .bg_color = "#101010",
                          .font_size = 10,
                          .font_color = "#eeeeee",
                          .border_size = "2px"});
        QCOMPARE(combo.parentWidget(), &host);
        // Compared character by character, so line breaks and indentation count too. Arguments
        // left out show their defaults, and border_size appears in all three border rules.
        const QString expected = QStringLiteral(R"(
            QComboBox {
                background-color: #101010;
                border-radius: 4px;
                font-size: 10px;
                color: #eeeeee;
                border: 2px solid #31363b;
            }
            QComboBox:hover {
                background-color: #3c4043;
                color: #f0f0f0;
                border: 2px solid #3c4043;
            }
            QComboBox:pressed {
                background-color: #31363b;
                color: #f0f0f0;
                border: 2px solid #31363b;
            }
            QComboBox QAbstractItemView {
                background-color: #101010;
                color: #eeeeee;
                selection-background-color: #3c4043;
                selection-color: #f0f0f0;
            }

        )");
        QCOMPARE(combo.styleSheet(), expected);
        combo.grab();
    }

    void laterItemChangesKeepTheStyle() {
        PyComboBox combo;
        const QString sheet = combo.styleSheet();
        QSignalSpy changed(&combo, &QComboBox::currentIndexChanged);
        combo.clear();
        combo.addItems({"44100", "48000"});
        combo.setCurrentText(QStringLiteral("48000"));
        QCOMPARE(combo.styleSheet(), sheet);
        // clear() takes the index from 0 to -1, the new entries bring it to 0, and selecting 48000
        // moves it to 1.
        QVERIFY(changed.count() >= 2);
    }
};

QTEST_MAIN(TestPyComboBox)
#include "tst_py_combo_box.moc"
