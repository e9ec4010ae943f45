#!/usr/bin/env bash
# Fails when the service unit's exposure, as systemd-analyze security rates
# it offline (0 is the best, 10 the worst), is above 2.0.
#
#   packaging/unit-score.sh [UNIT_FILE]      (default: packaging/quorvel.service)
set -euo pipefail
unit="${1:-$(dirname "$0")/quorvel.service}"
limit=2.0
out=$(systemd-analyze security --offline=true --no-pager "$unit" 2>&1) || true
score=$(printf '%s\n' "$out" | sed -n 's/.*Overall exposure level for [^:]*: \([0-9][0-9.]*\).*/\1/p')
if [ -z "$score" ]; then
  printf '%s\n' "$out"
  echo "unit-score: no exposure level for $unit" >&2
  exit 1
fi
if ! awk -v s="$score" -v l="$limit" 'BEGIN { exit !(s + 0 <= l + 0) }'; then
  printf '%s\n' "$out" | grep '✗' || true
  echo "unit-score: $unit has an exposure of $score, above $limit" >&2
  exit 1
fi
echo "systemd-analyze security: $(basename "$unit") has an exposure of $score (at most $limit)"
