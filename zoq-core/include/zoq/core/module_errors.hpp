// The module error enumerations of the engine, project, installation,
// maintenance and download-job modules and of the support export, together
// (the classifier and the command errors take every one). Each has its own
// header; include that where one is enough.
#pragma once

#include "zoq/core/download_job_error.hpp"
#include "zoq/core/engine_error.hpp"
#include "zoq/core/install_error.hpp"
#include "zoq/core/maintenance_error.hpp"
#include "zoq/core/project_error.hpp"
#include "zoq/core/support_error.hpp"
