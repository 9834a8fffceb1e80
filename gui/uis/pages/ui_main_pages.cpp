#include "gui/uis/pages/ui_main_pages.h"

#include "gui/uis/columns/form_parts.h"

#include <QCoreApplication>
#include <QMetaObject>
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
    pages = new QStackedWidget(MainPages);
    pages->setObjectName(QStringLiteral("pages"));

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

    main_pages_layout->addWidget(pages);
    retranslateUi(MainPages);
    pages->setCurrentIndex(2);
    QMetaObject::connectSlotsByName(MainPages);
}

void Ui_MainPages::retranslateUi(QWidget* MainPages) {
    MainPages->setWindowTitle(QCoreApplication::translate("MainPages", "Form", nullptr));
}
