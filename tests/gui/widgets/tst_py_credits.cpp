#include "gui/widgets/py_credits_bar/py_credits.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QRegularExpression>
#include <QSpacerItem>
#include <QTest>

namespace {

// Radius and padding are not set here; their defaults show up in the expected sheet as 8px and
// 10px.
PyCredits::Params mainWindowParams() {
    return {.copyright = "By: Brisel Audio",
            .version = "v1.0.3",
            .bg_two = "#343b48",
            .font_family = "Segoe UI",
            .text_size = 9,
            .text_description_color = "#4f5b6e"};
}

} // namespace

class TestPyCredits : public QObject {
    Q_OBJECT

private slots:
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral("Could not parse"))); }

    void frameStyleIsFilledExactly() {
        PyCredits credits(mainWindowParams());
        // The `#bg_frame` rule selects by object name, so the frame would lose its style if this
        // name changed.
        QCOMPARE(credits.bg_frame->objectName(), QStringLiteral("bg_frame"));
        QCOMPARE(credits.bg_frame->styleSheet(),
                 QStringLiteral("\n        #bg_frame {\n"
                                "            border-radius: 8px;\n"
                                "            background-color: #343b48;\n"
                                "        }\n"
                                "        .QLabel {\n"
                                "            font: 9pt \"Segoe UI\";\n"
                                "            color: #4f5b6e;\n"
                                "            padding-left: 10px;\n"
                                "            padding-right: 10px;\n"
                                "        }\n"
                                "        "));
        QVERIFY(credits.styleSheet().isEmpty());
        credits.resize(600, 26);
        // Rendering makes Qt apply the sheet, so a parse warning would surface here.
        credits.grab();
    }

    void copyrightLeftVersionRightWithSpacerBetween() {
        PyCredits credits(mainWindowParams());
        QCOMPARE(credits.copyright_label->text(), QStringLiteral("By: Brisel Audio"));
        QCOMPARE(credits.version_label->text(), QStringLiteral("v1.0.3"));
        QCOMPARE(credits.copyright_label->alignment(), Qt::AlignVCenter);
        QCOMPARE(credits.version_label->alignment(), Qt::AlignVCenter);
        QCOMPARE(credits.layout(), credits.widget_layout);
        QCOMPARE(credits.bg_frame->layout(), credits.bg_layout);
        QCOMPARE(credits.widget_layout->contentsMargins(), QMargins(0, 0, 0, 0));
        QCOMPARE(credits.bg_layout->contentsMargins(), QMargins(0, 0, 0, 0));
        QCOMPARE(credits.bg_layout->count(), 3);
        QCOMPARE(credits.bg_layout->itemAt(0)->widget(), credits.copyright_label);
        QCOMPARE(credits.bg_layout->itemAt(1)->spacerItem(), credits.separator);
        QCOMPARE(credits.bg_layout->itemAt(2)->widget(), credits.version_label);
        // The expanding spacer takes up the spare width and so pushes the version label to the
        // right end.
        QCOMPARE(credits.separator->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);

        credits.resize(600, 26);
        credits.show();
        QVERIFY(QTest::qWaitForWindowExposed(&credits));
        QCOMPARE(credits.copyright_label->x(), 0);
        // QRect::right() is left + width - 1, the last column inside: in a frame 600 wide the
        // label ends at 599.
        QCOMPARE(credits.version_label->geometry().right(), credits.bg_frame->width() - 1);
    }

    void radiusPaddingAndEmptyTexts() {
        auto params = mainWindowParams();
        params.copyright.clear();
        params.version.clear();
        // Zero has to be written out as 0px, not taken for an unset value.
        params.radius = 0;
        params.padding = 4;
        // A family name with spaces has to reach the sheet in quotes.
        params.font_family = "DejaVu Sans Mono";
        PyCredits credits(params);
        const QString sheet = credits.bg_frame->styleSheet();
        QVERIFY(sheet.contains(QStringLiteral("border-radius: 0px;")));
        QVERIFY(sheet.contains(QStringLiteral("padding-left: 4px;")));
        QVERIFY(sheet.contains(QStringLiteral("font: 9pt \"DejaVu Sans Mono\";")));
        QVERIFY(credits.copyright_label->text().isEmpty());
        QVERIFY(credits.version_label->text().isEmpty());
        credits.grab();
    }
};

QTEST_MAIN(TestPyCredits)
#include "tst_py_credits.moc"
