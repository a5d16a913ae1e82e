// Forwarding header: weldByPosition now lives in geometry/MeshWeld.h. Kept only until the
// exporters include the geometry header directly.
#pragma once

#include "geometry/MeshWeld.h"
