#include "gui/uis/pages/ui_main_pages.h"

#include "gui/uis/columns/form_parts.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWidget>

using form_parts::makeLayout;

namespace {

QWidget* makePage(const char* name, const QString& styleSheet) {
    auto* page = new QWidget();
    page->setObjectName(QString::fromLatin1(name));
    if (!styleSheet.isEmpty()) {
        page->setStyleSheet(styleSheet);
    }
    return page;
}

} // namespace

void Ui_MainPages::setupUi(QWidget* MainPages) {
    if (MainPages->objectName().isEmpty()) {
        MainPages->setObjectName(QStringLiteral("MainPages"));
    }
    main_pages_layout = makeLayout(MainPages, "main_pages_layout", 0, 5);
    // The mixer sections have fixed heights that add up to more than a small window leaves
    // them: the pages scroll rather than squeeze their sections over each other.
    pages = new QStackedWidget();
    pages->setObjectName(QStringLiteral("pages"));
    pages->setStyleSheet(QStringLiteral("#pages { border: none; background: transparent; }"));
    pages_scroll = form_parts::makeScrollArea(MainPages, pages, "pages_scroll");

    page_1 = makePage("page_1", QStringLiteral("font-size: 14pt"));
    page_1_layout = makeLayout(page_1, "page_1_layout", 5, 5);
    pages->addWidget(page_1);

    page_2 = makePage("page_2", {});
    page_2_layout = makeLayout(page_2, "page_2_layout", 5, 5);
    pages->addWidget(page_2);

    page_3 = makePage("page_3", QStringLiteral("QFrame {\n\tfont-size: 16pt;\n}"));
    // Qt's default spacing and margins, unlike the other two pages.
    page_3_layout = new QVBoxLayout(page_3);
    page_3_layout->setObjectName(QStringLiteral("page_3_layout"));
    pages->addWidget(page_3);

    main_pages_layout->addWidget(pages_scroll);
    retranslateUi(MainPages);
    pages->setCurrentIndex(2);
    QMetaObject::connectSlotsByName(MainPages);
}

void Ui_MainPages::retranslateUi(QWidget* MainPages) {
    MainPages->setWindowTitle(QCoreApplication::translate("MainPages", "Form", nullptr));
}
