#include "NVVaultConstants.h"
