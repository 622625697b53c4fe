#include "vek-util.h"
