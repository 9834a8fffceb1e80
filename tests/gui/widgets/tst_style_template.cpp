/*
 * Checks fillTemplate, which replaces a listed key and its braces with a value and copies the
 * remaining text unchanged. Style sheets use braces for their own blocks, so a brace that opens no
 * listed key has to survive.
 */
#include "gui/widgets/style_template.h"

#include <QTest>

class TestStyleTemplate : public QObject {
    Q_OBJECT

private slots:
    void fillsListedKeys_data() {
        QTest::addColumn<QString>("tmpl");
        QTest::addColumn<QString>("expected");
        QTest::addRow("every occurrence") << "{_a} and {_a}"
                                          << "red and red";
        QTest::addRow("two keys") << "{_a}{_b}"
                                  << "red4";
        QTest::addRow("css block kept") << "QWidget {\n\tcolor: {_a};\n}"
                                        << "QWidget {\n\tcolor: red;\n}";
        QTest::addRow("unknown key kept") << "{_c} {_a}"
                                          << "{_c} red";
        QTest::addRow("key without underscore") << "{name}"
                                                << "knob";
        // The first brace opens no key, so it is copied and the search goes on to the next one.
        QTest::addRow("unclosed brace") << "x { {_a}"
                                        << "x { red";
        QTest::addRow("trailing open") << "{_a} {"
                                       << "red {";
        QTest::addRow("empty template") << ""
                                        << "";
        QTest::addRow("whitespace byte exact") << " \t{_b}  \n\n"
                                               << " \t4  \n\n";
    }
    // All rows share one table, so "{_a}{_b}" becomes "red4".
    void fillsListedKeys() {
        QFETCH(QString, tmpl);
        QFETCH(QString, expected);
        QCOMPARE(fillTemplate(tmpl, {{u"_a", "red"}, {u"_b", "4"}, {u"name", "knob"}}), expected);
    }

    // The value put in for _a looks like a key itself but stays as text. Replacing key after key
    // over the whole string would give "x-x" instead.
    void substitutedValueIsNotScannedAgain() {
        QCOMPARE(fillTemplate(u"{_a}-{_b}", {{u"_a", "{_b}"}, {u"_b", "x"}}), QString("{_b}-x"));
    }
};

// Only strings are handled, so no application object is needed.
QTEST_APPLESS_MAIN(TestStyleTemplate)
#include "tst_style_template.moc"
