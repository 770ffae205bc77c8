// The built-in texts that name the product, from the profile this library is
// built for (ProductProfile.h, written by cmake/ProductProfile.cmake).
#include "ProductProfile.h"
#include "patching/Texts.h"

const char szExeProbeName[] = PRODUCT_EXE_PROBE_NAME;
const char szAppPathsKey[] = PRODUCT_APP_PATHS_KEY;
const char szAboutVersion[] = PRODUCT_ABOUT_VERSION;
const char szAboutCaption[] = PRODUCT_ABOUT_CAPTION;
