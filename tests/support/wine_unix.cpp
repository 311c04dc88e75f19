/*
 * Answers no without asking, since this build uses the system directly.
 */
#include "support/wine.h"

bool underWine()
{
    return false;
}
