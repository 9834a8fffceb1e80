/*
 * Drives the fader through its inner slider, its label and its line edit, and checks the level,
 * the label text and the calls to its two hooks. The slider holds whole tenths of a dB, from -800
 * to 60 by default, while value_to_strip receives dB, so -60 on the slider is reported as -6.0.
 * Label and hook both follow the slider's change signal, so a level set again to its current value
 * reports nothing. makeFader resets the recorded calls and installs the hooks after construction.
 */
#include "gui/widgets/py_slider/py_slider.h"
#include "widget_events.h"

#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QTest>
#include <memory>
#include <vector>

using namespace widget_events;

class TestPySlider : public QObject {
    Q_OBJECT

    std::unique_ptr<PySlider> fader;
    std::vector<double> reported;
    int selections = 0;

    // Tests that need another range call this again after init; the old fader is replaced and the
    // counters start from zero.
    void makeFader(PySlider::Params params = {}) {
        fader = std::make_unique<PySlider>(params);
        fader->resize(40, 300);
        reported.clear();
        selections = 0;
        fader->value_to_strip = [this](double dB) { reported.push_back(dB); };
        fader->selected = [this] { ++selections; };
    }

    // Emitting the signal directly finishes the edit without a visible window, keyboard focus or a
    // key press.
    void type(const QString& text) {
        fader->edit_label();
        fader->line_edit->setText(text);
        emit fader->line_edit->editingFinished();
    }

private slots:
    void init() { makeFader(); }

    void newFaderSitsAtBottom() {
        QCOMPARE(fader->slider->value(), -800);
        QCOMPARE(fader->lable->text(), QString("-oo"));
        QCOMPARE(fader->slider->minimum(), -800);
        QCOMPARE(fader->slider->maximum(), 60);
        QCOMPARE(fader->slider->pageStep(), 0);
        QCOMPARE(fader->slider->tickInterval(), 60);
        QVERIFY(fader->line_edit->isHidden());
    }

    void rangeWithoutZeroStillShowsItsBottom() {
        // The label shows -oo at the lowest level of whatever range is set, here 100, and not at a
        // fixed -800.
        makeFader({.min_value = 100, .max_value = 400});
        QCOMPARE(fader->slider->value(), 100);
        QCOMPARE(fader->lable->text(), QString("-oo"));
    }

    void labelRule_data() {
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("text");
        QTest::addRow("just above bottom") << -799 << "-79.9";
        QTest::addRow("half dB") << -5 << "-0.5";
        QTest::addRow("zero") << 0 << "0.0";
        QTest::addRow("top") << 60 << "6.0";
        QTest::addRow("bottom") << -800 << "-oo";
    }
    void labelRule() {
        QFETCH(int, level);
        QFETCH(QString, text);
        // Moving away first makes sure that the next call is a change. A new fader already sits at
        // -800, so the bottom row would otherwise report nothing and reported.back() would read an
        // empty vector.
        fader->slider->setValue(-300);
        fader->slider->setValue(level);
        QCOMPARE(fader->lable->text(), text);
        QCOMPARE(reported.back(), level / 10.0);
    }

    void blockedSignalsMoveWithoutHook() {
        // Blocking the slider's signals moves the handle silently, and the label keeps its old
        // text because the same signal updates it.
        fader->slider->blockSignals(true);
        fader->slider->setValue(-120);
        fader->slider->blockSignals(false);
        QVERIFY(reported.empty());
        QCOMPARE(fader->lable->text(), QString("-oo"));
    }

    void wheelSteps_data() {
        QTest::addColumn<int>("start");
        QTest::addColumn<QPoint>("delta");
        QTest::addColumn<int>("expected");
        QTest::addColumn<int>("hookCalls");
        QTest::addRow("up") << -100 << QPoint(0, 120) << -90 << 1;
        // One wheel event moves 10 units, or 1 dB, in the direction of its sign; the size of the
        // delta does not matter, so -15 is a full step.
        QTest::addRow("down") << -100 << QPoint(0, -15) << -110 << 1;
        QTest::addRow("up at top") << 60 << QPoint(0, 120) << 60 << 0;
        QTest::addRow("horizontal does nothing") << -100 << QPoint(120, 0) << -100 << 0;
    }
    void wheelSteps() {
        QFETCH(int, start);
        QFETCH(QPoint, delta);
        QFETCH(int, expected);
        QFETCH(int, hookCalls);
        fader->slider->setValue(start);
        reported.clear();
        wheel(*fader, delta);
        QCOMPARE(fader->slider->value(), expected);
        QCOMPARE(int(reported.size()), hookCalls);
    }

    void wheelOverInnerSliderReachesTheFader() {
        fader->slider->setValue(-100);
        // The inner slider must not apply a wheel step of its own: one event gives exactly -90.
        wheel(*fader->slider, QPoint(0, 120));
        QCOMPARE(fader->slider->value(), -90);
    }

    void doubleClickSetsZeroOrBottom_data() {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("expected");
        QTest::addRow("plain") << -300 << int(Qt::NoModifier) << 0;
        QTest::addRow("ctrl") << -300 << int(Qt::ControlModifier) << -800;
        QTest::addRow("ctrl shift is plain")
            << -300 << int(Qt::ControlModifier | Qt::ShiftModifier) << 0;
    }
    void doubleClickSetsZeroOrBottom() {
        QFETCH(int, start);
        QFETCH(int, modifiers);
        QFETCH(int, expected);
        fader->slider->setValue(start);
        // Sent to the inner slider, so it must pass through to the fader once; a second handling
        // would raise selections to 2.
        doubleClick(*fader->slider, QPoint(5, 5), Qt::LeftButton, Qt::KeyboardModifiers(modifiers));
        QCOMPARE(fader->slider->value(), expected);
        QCOMPARE(selections, 1);
    }

    void doubleClickAtZeroOnlySelects() {
        fader->slider->setValue(0);
        reported.clear();
        doubleClick(*fader, QPoint(5, 5));
        QVERIFY(reported.empty());
        QCOMPARE(selections, 1);
    }

    void labelPressSelectsAndDoubleClickOpensEditor() {
        fader->slider->setValue(-123);
        press(*fader->lable, QPoint(2, 2));
        QCOMPARE(selections, 1);
        // On the label a double click opens the editor; it must not add a selection or set the
        // level to 0 as it does elsewhere on the fader. The text comes up fully selected, so
        // typing replaces it.
        doubleClick(*fader->lable, QPoint(2, 2));
        QCOMPARE(selections, 1);
        QVERIFY(fader->lable->isHidden());
        QVERIFY(!fader->line_edit->isHidden());
        QCOMPARE(fader->line_edit->text(), QString("-12.3"));
        QCOMPARE(fader->line_edit->selectedText(), QString("-12.3"));
        QCOMPARE(fader->slider->value(), -123);
    }

    void typedLevels_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("expected");
        QTest::addRow("above top") << "10" << 60;
        QTest::addRow("blanks") << " -6 " << -60;
        // Typed dB are multiplied by ten and cut toward zero, not rounded: -0.05 becomes -0.5 and
        // then 0, and 5.99 becomes 59.9 and then 59.
        QTest::addRow("toward zero") << "-0.05" << 0;
        QTest::addRow("truncates") << "5.99" << 59;
        QTest::addRow("tenths") << "-12.34" << -123;
        QTest::addRow("exponent") << "-1.5e1" << -150;
        QTest::addRow("below bottom") << "-100" << -800;
        QTest::addRow("bottom") << "-80" << -800;
        QTest::addRow("infinity") << "inf" << 60;
        QTest::addRow("negative infinity") << "-inf" << -800;
        // The range limit must be applied before the conversion to int, since converting a double
        // that does not fit is undefined in C++.
        QTest::addRow("huge") << "1e300" << 60;
        // Text that gives no usable level leaves the slider at its start of -300, though the
        // editor still closes.
        QTest::addRow("nan") << "nan" << -300;
        QTest::addRow("letters") << "abc" << -300;
        QTest::addRow("empty") << "" << -300;
        QTest::addRow("minus infinity label") << "-oo" << -300;
    }
    void typedLevels() {
        QFETCH(QString, typed);
        QFETCH(int, expected);
        fader->slider->setValue(-300);
        type(typed);
        QCOMPARE(fader->slider->value(), expected);
        QVERIFY(fader->line_edit->isHidden());
        QVERIFY(!fader->lable->isHidden());
    }

    void finishingEditRunsOnceAndReportsOnce() {
        fader->slider->setValue(-300);
        reported.clear();
        fader->edit_label();
        fader->line_edit->setText("-6");
        // QLineEdit emits editingFinished on Return and also when it loses focus, so hiding the
        // editor could finish the edit again; the list must still hold one entry.
        QTest::keyClick(fader->line_edit, Qt::Key_Return);
        QCOMPARE(reported, std::vector<double>{-6.0});
        type("-6"); // the current level: nothing to report
        QCOMPARE(reported.size(), size_t(1));
    }

    void templateIsFilledInOnePass() {
        const QString sheet = py_slider::filledStyle(
            {.bg_color = "#101010", .handle_border_image = "url(x.png)", .handle_width = 9});
        QVERIFY(sheet.startsWith("\n/* HORIZONTAL */\nQSlider { margin: 0px; background: "
                                 "#101010; border-radius:10px; border: 1px solid #44475a;}"));
        QVERIFY(sheet.contains("\tbackground-color:  transparent;\n"));
        QVERIFY(sheet.contains("    width: 9px;\n    margin: -10px -4px;\n"));
        QVERIFY(sheet.endsWith("    border-image:url(x.png);\n}\n"));
        QVERIFY(!sheet.contains("{_"));
        QCOMPARE(fader->slider->styleSheet(), py_slider::filledStyle({}));
    }
};

QTEST_MAIN(TestPySlider)
#include "tst_py_slider.moc"
