#pragma once
// The widget package: one include for the panel's exported widget classes, in this order:
// PyWindow, PyGrips, PyLeftMenu, PyLeftColumn, PyTitleBar, PyCredits, PyPushButton, PyToggle,
// PySlider, PyKnob, PyIconButton, PyLineEdit, PyTableWidget, PyMeter, PyPan,
// OutsideNeumorphismEffect.
// PyBlank and PyComboBox are not exported here; include their own headers.

#include "py_credits_bar/py_credits.h"
#include "py_grips/py_grips.h"
#include "py_icon_button/py_icon_button.h"
#include "py_knob/py_knob.h"
#include "py_left_column/py_left_column.h"
#include "py_left_menu/py_left_menu.h"
#include "py_line_edit/py_line_edit.h"
#include "py_meter/py_meter.h"
#include "py_neumorphism/py_neumorphism.h"
#include "py_pan/py_pan.h"
#include "py_push_button/py_push_button.h"
#include "py_slider/py_slider.h"
#include "py_table_widget/py_table_widget.h"
#include "py_title_bar/py_title_bar.h"
#include "py_toggle/py_toggle.h"
#include "py_window/py_window.h"
