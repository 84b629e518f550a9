#include "tavi/kvx_service.h"

#include "services/service_loader.h"

_KVXService::_KVXService() : loader_(ServiceLoader::GetInstance()) {}

// The loader outlives every service: it is not released here.
_KVXService::~_KVXService() = default;
