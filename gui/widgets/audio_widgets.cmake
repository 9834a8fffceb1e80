# Audio control widgets: knob, meter, fader, pan, toggle, soft-shadow effects.
# The shared style-sheet placeholder helper lives here too.
list(APPEND BRISEL_WIDGETS_SOURCES
    widgets/style_template.h
    widgets/style_template.cpp
)
list(APPEND BRISEL_WIDGETS_SOURCES
    widgets/widget_hook.h
    widgets/wheel_step.h
    widgets/py_knob/py_knob.h
    widgets/py_knob/py_knob.cpp
)
list(APPEND BRISEL_WIDGETS_SOURCES
    widgets/py_meter/py_meter.h
    widgets/py_meter/py_meter.cpp
)
list(APPEND BRISEL_WIDGETS_SOURCES
    widgets/py_slider/py_slider.h
    widgets/py_slider/py_slider.cpp
)
list(APPEND BRISEL_WIDGETS_SOURCES
    widgets/py_pan/py_pan.h
    widgets/py_pan/py_pan.cpp
)
list(APPEND BRISEL_WIDGETS_SOURCES
    widgets/py_toggle/py_toggle.h
    widgets/py_toggle/py_toggle.cpp
)
list(APPEND BRISEL_WIDGETS_SOURCES
    widgets/py_neumorphism/py_neumorphism.h
    widgets/py_neumorphism/py_neumorphism.cpp
)
