#pragma once
#include <framework/assets.h>

// Generated at build time from the built pages and the built-in skins (library wobbin_assets).
const framework::AssetTable& wobbin_asset_table();
