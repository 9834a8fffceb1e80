#pragma once
// A drop shadow cast by a widget without a graphics effect on the widget itself.
//
// Qt renders a widget that carries a QGraphicsDropShadowEffect, with all its children, into an
// offscreen pixmap and blurs it again whenever any child repaints: a frame round fifty
// channel strips costs tens of milliseconds per meter update. BackdropShadow keeps the
// same effect, with the same parameters, on a shape in a small graphics scene, renders the
// shadow once per size and shows the image on a sibling widget stacked right under the
// caster. A child repaint then only copies the part of the image it uncovers.

#include <QGraphicsScene>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

class BackdropShadow;
class QGraphicsDropShadowEffect;
class QGraphicsPathItem;
class QPainterPath;

// The sibling under the caster that shows the rendered shadow; it takes no input.
class ShadowBackdrop : public QWidget {
    Q_OBJECT
public:
    ShadowBackdrop(QWidget* parent, BackdropShadow* owner);
    // The shadow as last rendered; null before the first paint.
    const QPixmap& image() const { return image_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    friend class BackdropShadow;
    QPointer<BackdropShadow> owner_;
    QPixmap image_;
};

class BackdropShadow : public QObject {
    Q_OBJECT
public:
    // Casts `effect` (taken over) behind `caster`, whose outline is a rectangle with corners
    // rounded by `cornerRadius`. Lives as a child of the caster; the backdrop follows the
    // caster into whatever parent it is placed in, and goes with it.
    BackdropShadow(QWidget* caster, QGraphicsDropShadowEffect* effect, qreal cornerRadius = 0);
    ~BackdropShadow() override;

    // Replaces the effect; the earlier one is deleted, as setGraphicsEffect does.
    void setEffect(QGraphicsDropShadowEffect* effect);
    QGraphicsDropShadowEffect* effect() const { return effect_; }
    void setCornerRadius(qreal radius);
    qreal cornerRadius() const { return cornerRadius_; }

    // The sibling that shows the shadow; null while the caster has no parent.
    ShadowBackdrop* backdrop() const { return backdrop_; }
    // Pixels the shadow reaches beyond the caster's rectangle on each side.
    int reach() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class ShadowBackdrop;
    void follow();
    void invalidate();
    // Rendered on the first paint after a change, so layout passes cost nothing.
    void renderIfStale();
    // The caster's rounded rectangle for `size`, placed inside the shadow's margin.
    QPainterPath outlineOf(QSize size) const;
    // The scene's shadow of a caster of `size`, rendered whole.
    QPixmap shadowOf(QSize size, qreal dpr);

    QPointer<QWidget> caster_;
    QPointer<ShadowBackdrop> backdrop_;
    QGraphicsScene scene_;
    QGraphicsPathItem* shape_ = nullptr;          // owned by scene_
    QGraphicsDropShadowEffect* effect_ = nullptr; // owned by shape_
    qreal cornerRadius_ = 0;
    bool stale_ = true;
};
