// Addresses of the maker's endpoints, set by the build (CMake MAKER_SITE, TUTORIAL_SITE); empty
// when the build sets none.
export const makerSite = import.meta.env.VITE_MAKER_SITE || ''
export const tutorialSite = import.meta.env.VITE_TUTORIAL_SITE || ''
