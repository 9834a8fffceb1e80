/*
 * Checks the style sheet and texts of a line edit widget. Each test builds a widget and compares
 * its styleSheet() character by character with a sheet assembled here, so a changed tab or line
 * break in the widget's template fails as surely as a wrong colour. A sheet that Qt cannot parse
 * is caught separately, through a warning turned into a failure.
 */
#include "gui/widgets/py_line_edit/py_line_edit.h"

#include <QRegularExpression>
#include <QTest>

namespace {

QString expectedSheet(int radius, int border, const QString& color, const QString& selection,
                      const QString& bg, const QString& bgActive, const QString& context) {
    // The two number calls fill %1 and %2, then the last call fills %3 to %7 together in argument
    // order, so color lands in %3 and context in %7. Both %2 and %7 occur twice.
    return QStringLiteral("\nQLineEdit {\n"
                          "\tbackground-color: %5;\n"
                          "\tborder-radius: %1px;\n"
                          "\tborder: %2px solid transparent;\n"
                          "\tpadding-left: 10px;\n"
                          "    padding-right: 10px;\n"
                          "\tselection-color: %4;\n"
                          "\tselection-background-color: %7;\n"
                          "    color: %3;\n"
                          "}\n"
                          "QLineEdit:focus {\n"
                          "\tborder: %2px solid %7;\n"
                          "    background-color: %6;\n"
                          "}\n")
        .arg(radius)
        .arg(border)
        .arg(color, selection, bg, bgActive, context);
}

} // namespace

class TestPyLineEdit : public QObject {
    Q_OBJECT

private slots:
    // QTest drops its warning filters after each test function, so this has to be set again before
    // every one.
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral("Could not parse"))); }

    void defaultsGiveTheDarkFieldWithAccentFocus() {
        PyLineEdit edit;
        QCOMPARE(edit.styleSheet(), expectedSheet(8, 2, "#FFF", "#FFF", "#333", "#222", "#00ABE8"));
        QCOMPARE(edit.text(), QString());
        QCOMPARE(edit.placeholderText(), QString());
        QVERIFY(edit.parent() == nullptr);
        // Rendering makes Qt work with the sheet, which gives a parse warning the chance to
        // appear.
        edit.grab();
    }

    void constructorSetsTextsAndStyle() {
        PyLineEdit edit({.text = "Main",
                         .place_holder_text = "Name",
                         .radius = 4,
                         .border_size = 0,
                         .context_color = "#FF8800"});
        QCOMPARE(edit.text(), QStringLiteral("Main"));
        QCOMPARE(edit.placeholderText(), QStringLiteral("Name"));
        QCOMPARE(edit.styleSheet(), expectedSheet(4, 0, "#FFF", "#FFF", "#333", "#222", "#FF8800"));
    }

    void setStylesheetReplacesTheWholeSheet() {
        PyLineEdit edit;
        edit.set_stylesheet(3, 1, "#111", "#222", "#333", "#444", "#555");
        QCOMPARE(edit.styleSheet(), expectedSheet(3, 1, "#111", "#222", "#333", "#444", "#555"));
        edit.grab();
    }
};

QTEST_MAIN(TestPyLineEdit)
#include "tst_py_line_edit.moc"
