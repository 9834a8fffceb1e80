# General widgets: push button, icon button, combo box, line edit, table, credits bar, blank.
list(APPEND BRISEL_WIDGETS_SOURCES
    widgets/widgets.h
    widgets/painted_button/pill_tooltip.h
    widgets/painted_button/pill_tooltip.cpp
    widgets/painted_button/painted_icon_button.h
    widgets/painted_button/painted_icon_button.cpp
    widgets/icon_painting.h
    widgets/icon_painting.cpp
    widgets/py_push_button/py_push_button.h
    widgets/py_push_button/py_push_button.cpp
    widgets/py_icon_button/py_icon_button.h
    widgets/py_icon_button/py_icon_button.cpp
    widgets/py_combo_box/py_combo_box.h
    widgets/py_combo_box/py_combo_box.cpp
    widgets/py_line_edit/py_line_edit.h
    widgets/py_line_edit/py_line_edit.cpp
    widgets/py_table_widget/style.h
    widgets/py_table_widget/py_table_widget.h
    widgets/py_table_widget/py_table_widget.cpp
    widgets/py_credits_bar/py_credits.h
    widgets/py_credits_bar/py_credits.cpp
    widgets/py_blank/py_blank.h
    widgets/py_blank/py_blank.cpp
)
