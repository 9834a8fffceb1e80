# Audio control widgets: knob, meter, fader, pan, toggle, soft-shadow effects.
# The shared style-sheet placeholder helper lives here too.
list(APPEND BRISEL_WIDGETS_SOURCES
    widgets/style_template.h
    widgets/style_template.cpp
)
