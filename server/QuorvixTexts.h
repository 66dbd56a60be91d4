#pragma once
// Quorvix's own catalogue texts (the German translations of its keys), added to the program's
// resources once, before the first catalogue loads its defaults.

namespace quorvix {

void AddQuorvixTexts();

}  // namespace quorvix
