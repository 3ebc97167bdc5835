#!/bin/sh
# Stand-in for the platform's relay daemon in service-control tests: records
# each registration request.
set -eu
echo "orvarelayd $*" >> "${TESSARINE_ROOT:?}/daemon-starts.log"
