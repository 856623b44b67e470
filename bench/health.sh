#!/usr/bin/env bash
# /api/v1/health against nginx serving the same bytes as a static file.
#   bench/health.sh [seconds=10] [connections=64]
exec env HEALTH_ONLY=1 bash "$(dirname "$0")/http.sh" "${1:-10}" "${2:-64}"
