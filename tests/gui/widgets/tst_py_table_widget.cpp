/*
 * Checks that the table's style sheet is its template with each placeholder replaced by the right
 * value, first with the defaults, then with distinct values, then after a second call to
 * set_stylesheet. The sheet is compared as text, and grab makes Qt parse and paint with it, so
 * that a malformed sheet shows up as a warning that fails the test.
 */
#include "gui/widgets/py_table_widget/py_table_widget.h"
#include "gui/widgets/py_table_widget/style.h"

#include <QRegularExpression>
#include <QTest>

class TestPyTableWidget : public QObject {
    Q_OBJECT

private slots:
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral("Could not parse"))); }

    // The default end-button colour "#3333" is kept as it is, though Qt reads no colour
    // from four hex digits and says so when it paints.
    void defaultsFillEveryPlaceholder() {
        PyTableWidget table;
        const QString sheet = table.styleSheet();
        QVERIFY(!sheet.contains(QStringLiteral("{_")));
        // The counts fix how many rules use each default. The corner property is counted apart
        // because its name does not contain the text "border-radius".
        QCOMPARE(sheet.count(QStringLiteral("border-radius: 8px;")), 1);
        QCOMPARE(sheet.count(QStringLiteral("border-top-left-radius: 8px;")), 1);
        QCOMPARE(sheet.count(QStringLiteral("background: #3333;")), 4);
        QCOMPARE(sheet.count(QStringLiteral("background: #00ABE8;")), 2);
        QCOMPARE(sheet.count(QStringLiteral("background: #FFF;")), 2);
        QVERIFY(sheet.contains(QStringLiteral("QTableWidget::item:selected{\n"
                                              "\tbackground-color: #FFF;\n}")));
        QCOMPARE(table.rowCount(), 0);
        QCOMPARE(table.columnCount(), 0);
        QVERIFY(table.parent() == nullptr);
        // Rows and columns give the grab cells and headers to paint, so those rules are used too.
        table.setRowCount(3);
        table.setColumnCount(2);
        table.grab();
    }

    // Each value reaches the placeholder of its own name although the constructor and
    // set_stylesheet order them differently.
    void valuesReachTheirOwnPlaceholders() {
        // Every colour differs, so two swapped arguments cannot cancel out unnoticed.
        PyTableWidget table({.radius = 3,
                             .color = "#c01",
                             .bg_color = "#c02",
                             .selection_color = "#c03",
                             .header_horizontal_color = "#c04",
                             .header_vertical_color = "#c05",
                             .bottom_line_color = "#c06",
                             .grid_line_color = "#c07",
                             .scroll_bar_bg_color = "#c08",
                             .scroll_bar_btn_color = "#c09",
                             .context_color = "#c10"});
        const QString sheet = table.styleSheet();
        const QString tmpl = QString::fromUtf16(py_table_widget::style);
        const QList<std::pair<QString, QString>> placeholders = {
            {"{_radius}", "3"},
            {"{_color}", "#c01"},
            {"{_bg_color}", "#c02"},
            {"{_selection_color}", "#c03"},
            {"{_header_horizontal_color}", "#c04"},
            {"{_header_vertical_color}", "#c05"},
            {"{_bottom_line_color}", "#c06"},
            {"{_grid_line_color}", "#c07"},
            {"{_scroll_bar_bg_color}", "#c08"},
            {"{_scroll_bar_btn_color}", "#c09"},
            {"{_context_color}", "#c10"}};
        // The braces belong to each key, so {_color} does not match inside {_bg_color}, and no
        // value contains a key; the order of the replacements therefore does not matter.
        QString expected = tmpl;
        for (const auto& [key, value] : placeholders) {
            // Replacing a key that is absent does nothing, so without this check a placeholder
            // lost from the template would go unnoticed.
            QVERIFY2(tmpl.contains(key), qPrintable(key));
            expected.replace(key, value);
        }
        QCOMPARE(sheet, expected);
        QVERIFY(sheet.contains(QStringLiteral("QTableWidget::item:selected{\n"
                                              "\tbackground-color: #c03;\n}")));
    }

    void secondSetStylesheetLeavesNoTraceOfTheFirst() {
        PyTableWidget table;
        // Added to the pattern from init. It can be strict here because the default "#3333" is
        // replaced before anything is painted.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("Unknown color")));
        // The arguments go by position: #a44, the fourth colour, belongs to the vertical header,
        // while the fourth colour in the constructor's parameters is the horizontal one.
        table.set_stylesheet(1, "#a11", "#a22", "#a33", "#a44", "#a55", "#a66", "#a77", "#a88",
                             "#a99", "#b11");
        const QString sheet = table.styleSheet();
        // A sheet already filled in has no placeholders left, so the second call has to start from
        // the template again; otherwise the old defaults would remain.
        QVERIFY(!sheet.contains(QStringLiteral("#00ABE8")));
        QVERIFY(!sheet.contains(QStringLiteral("#3333")));
        QVERIFY(
            sheet.contains(QStringLiteral("QHeaderView::section:vertical\n{\n    border: none;\n"
                                          "\tbackground-color: #a44;")));
        QVERIFY(sheet.contains(QStringLiteral("background-color: #a55;")));
        table.grab();
    }
};

QTEST_MAIN(TestPyTableWidget)
#include "tst_py_table_widget.moc"
