/*
 * Checks the yes and cancel texts chosen for five language ids, and that the unlisted id 9999
 * falls back to the German ones of 1031.
 */
#include <gtest/gtest.h>

#include "uikit/MessageBoxPresenter.h"

using namespace uikit;

TEST(MessageBoxButtons, LanguageIdsChooseTheButtonTexts) {
    struct Case {
        unsigned id;
        const char* yes;
        const char* cancel;
    } cases[] = {{1031, "&Ja", "Abbrechen"}, {1033, "&Yes", "Cancel"},  {1036, "&Oui", "Annuler"},
                 {1040, "&Sì", "Annulla"},   {1034, "&Sí", "Cancelar"}, {9999, "&Ja", "Abbrechen"}};
    for (const Case& c : cases) {
        EXPECT_EQ(ButtonTextsFor(c.id).yes, c.yes) << c.id;
        EXPECT_EQ(ButtonTextsFor(c.id).cancel, c.cancel) << c.id;
    }
}
