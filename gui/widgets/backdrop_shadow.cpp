/*
 * Shows a widget's drop shadow as a cached image on a sibling stacked under it. Events of the
 * caster and signals of the effect lead to follow(), which creates, places and shows the sibling,
 * and, where the look changes, to invalidate(), which marks the image stale. The sibling's next
 * paint renders it through renderIfStale(), so several changes between two paints cost one
 * rendering. The shadow comes from a scene shape carrying the effect, with the part under the
 * caster cut out.
 */
#include "gui/widgets/backdrop_shadow.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsPathItem>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

ShadowBackdrop::ShadowBackdrop(QWidget* parent, BackdropShadow* owner)
    : QWidget(parent), owner_(owner) {
    setObjectName(QStringLiteral("shadow_backdrop"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

void ShadowBackdrop::paintEvent(QPaintEvent* event) {
    QRegion region = event->region();
    if (owner_ && owner_->caster_) {
        // The image is clear under the caster's outline: a repaint inside it draws nothing.
        const int corner = int(std::ceil(owner_->cornerRadius_));
        // Both geometries are in the parent's coordinates, so the shift by -pos() gives the
        // caster's place within the backdrop. The inset by the radius keeps the rounded corners,
        // where shadow shows, in the region.
        region -= owner_->caster_->geometry().translated(-pos()).adjusted(corner, corner, -corner,
                                                                          -corner);
        if (region.isEmpty()) {
            return;
        }
        owner_->renderIfStale();
    }
    if (image_.isNull()) {
        return;
    }
    QPainter painter(this);
    painter.setClipRegion(region);
    painter.drawPixmap(0, 0, image_);
}

BackdropShadow::BackdropShadow(QWidget* caster, QGraphicsDropShadowEffect* effect,
                               qreal cornerRadius)
    : QObject(caster), caster_(caster), cornerRadius_(cornerRadius) {
    // Must exist before setEffect(), which hands the effect to it.
    shape_ = scene_.addPath(QPainterPath(), QPen(Qt::NoPen), QBrush(Qt::black));
    setEffect(effect);
    caster->installEventFilter(this);
    // setEffect() returns early for a null effect, so the backdrop is then created here.
    follow();
}

BackdropShadow::~BackdropShadow() {
    // The backdrop is the caster's sibling, so the caster's teardown does not reach it.
    delete backdrop_.data();
}

void BackdropShadow::setEffect(QGraphicsDropShadowEffect* effect) {
    // Going on with the same effect would connect its signals twice.
    if (effect == effect_) {
        return;
    }
    effect_ = effect;
    shape_->setGraphicsEffect(effect); // deletes the earlier effect
    if (effect != nullptr) {
        // Blur and offset change reach(), so the geometry must follow as well as the image.
        const auto changed = [this] {
            invalidate();
            follow();
        };
        connect(effect, &QGraphicsDropShadowEffect::blurRadiusChanged, this, changed);
        connect(effect, &QGraphicsDropShadowEffect::offsetChanged, this, changed);
        connect(effect, &QGraphicsDropShadowEffect::colorChanged, this, changed);
        connect(effect, &QGraphicsEffect::enabledChanged, this, changed);
    }
    invalidate();
    follow();
}

void BackdropShadow::setCornerRadius(qreal radius) {
    cornerRadius_ = radius;
    invalidate();
}

int BackdropShadow::reach() const {
    if (effect_ == nullptr) {
        return 0;
    }
    const QPointF offset = effect_->offset();
    const qreal shift = std::max(std::abs(offset.x()), std::abs(offset.y()));
    // A blur of 15 with an offset of (3, -4) gives 15 + 4 = 19, used on all four sides.
    return int(std::ceil(std::max(effect_->blurRadius(), 0.0) + shift));
}

bool BackdropShadow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == caster_) {
        switch (event->type()) {
        case QEvent::Resize:
            invalidate();
            follow();
            break;
        case QEvent::Move:
        case QEvent::ParentChange:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ZOrderChange:
            follow();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void BackdropShadow::follow() {
    if (!caster_) {
        return;
    }
    QWidget* const parent = caster_->parentWidget();
    if (parent == nullptr || caster_->isWindow()) {
        delete backdrop_.data(); // a window casts no shadow on anything
        return;
    }
    if (!backdrop_) {
        backdrop_ = new ShadowBackdrop(parent, this);
        stale_ = true;
    } else if (backdrop_->parentWidget() != parent) {
        // setParent() hides a visible widget; the check at the end shows it again if wanted.
        backdrop_->setParent(parent);
    }
    const int m = reach();
    backdrop_->setGeometry(caster_->geometry().adjusted(-m, -m, m, m));
    backdrop_->stackUnder(caster_);
    // Hidden only with the caster: a parent that hides and shows takes both along.
    const bool wanted = effect_ != nullptr && effect_->isEnabled() && !caster_->isHidden();
    // Equal values mean a mismatch: wanted but hidden, or unwanted but shown.
    if (wanted == backdrop_->isHidden()) {
        backdrop_->setVisible(wanted);
    }
}

void BackdropShadow::invalidate() {
    stale_ = true;
    if (backdrop_) {
        backdrop_->update();
    }
}

QPainterPath BackdropShadow::outlineOf(QSize size) const {
    const int m = reach();
    QPainterPath outline;
    outline.addRoundedRect(QRectF(QPointF(m, m), QSizeF(size)), cornerRadius_, cornerRadius_);
    return outline;
}

QPixmap BackdropShadow::shadowOf(QSize size, qreal dpr) {
    const int m = reach();
    const QSizeF whole(size.width() + 2 * m, size.height() + 2 * m);
    shape_->setPath(outlineOf(size));
    // At a ratio of 2, a 100 x 50 caster with a margin of 19 gets 276 x 176 pixels.
    QPixmap image((whole * dpr).toSize());
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    const QRectF area(QPointF(0, 0), whole);
    scene_.render(&painter, area, area);
    return image;
}

void BackdropShadow::renderIfStale() {
    if (!stale_ || !backdrop_ || !caster_) {
        return;
    }
    // Cleared before the early exit too: a null image then stands until the next invalidate().
    stale_ = false;
    const QSize size = caster_->size();
    if (effect_ == nullptr || !effect_->isEnabled() || size.isEmpty()) {
        backdrop_->image_ = QPixmap();
        return;
    }
    const qreal dpr = backdrop_->devicePixelRatioF();
    const int m = reach();
    // Along a straight edge, further from the corners than the blur reaches, the shadow is
    // the same in every row or column. A large caster's shadow is therefore rendered for
    // a small box and stretched: blurring a whole window frame takes far longer.
    const int half = int(std::ceil(cornerRadius_)) + m + 1;
    const int box = 2 * half + 1;
    QPixmap image;
    // The cuts below count whole pixels, which match logical units only at a ratio of 1. Casters
    // no larger than the box have no edge to stretch.
    if (dpr == 1 && size.width() > box && size.height() > box) {
        const QPixmap small = shadowOf(QSize(box, box), 1);
        image = QPixmap(size + QSize(2 * m, 2 * m));
        image.fill(Qt::transparent);
        // Ends with this block, since the painter further down may not open the image while this
        // one is active.
        QPainter painter(&image);
        const int cut = m + half; // the middle row and column of the small image
        const int tail = small.width() - cut - 1;
        // Each pair is a source start and a target extent. With radius 8 and margin 19, half is
        // 28, box 57, the small image 95 wide, cut and tail 47. A caster 400 wide gives an image
        // of 438: 47 columns copied, column 47 stretched over 344, and 47 copied to x = 391.
        const int columns[3][2] = {{0, cut}, {cut, image.width() - cut - tail}, {cut + 1, tail}};
        const int rows[3][2] = {{0, cut}, {cut, image.height() - cut - tail}, {cut + 1, tail}};
        const int targetX[3] = {0, cut, image.width() - tail};
        const int targetY[3] = {0, cut, image.height() - tail};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                const QRect source(columns[c][0], rows[r][0], c == 1 ? 1 : columns[c][1],
                                   r == 1 ? 1 : rows[r][1]);
                const QRect target(targetX[c], targetY[r], columns[c][1], rows[r][1]);
                painter.drawPixmap(target, small, source);
            }
        }
    } else {
        image = shadowOf(size, dpr);
    }
    // The caster paints its own outline; only what falls outside it is shadow.
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Erases by the alpha of what is painted, so the black never shows; antialiasing makes the cut
    // fade along the curves.
    painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    painter.fillPath(outlineOf(size), Qt::black);
    painter.end();
    backdrop_->image_ = image;
}
