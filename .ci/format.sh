#!/usr/bin/env bash
# Checks that the C++ lines changed since a base commit follow .clang-format, and
# fails with the diff that would mend them. Only changed lines are checked, so older
# code that predates the style file is left as it is until someone touches it.
#
#   bash .ci/format.sh [BASE]        check (CI)
#   bash .ci/format.sh --fix [BASE]  reformat those lines in the working tree instead
#
# BASE defaults to HEAD~1, the first parent of the checked-out commit: main lands each
# branch as a merge commit, whose first parent is main before it, so this covers every
# line the branch brought in; for a commit made on main itself it covers that commit.
# It works on a fresh clone with history and needs no remote ref. Without a parent
# (a one-commit or shallow clone) there is nothing to compare and the check passes.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
fix=false
if [ "${1:-}" = "--fix" ]; then
  fix=true
  shift
fi
base=${1:-HEAD~1}
bash tools/setup.sh clang-format-14 git
# Only the C++ sources: clang-format would also take the JSON test data for code.
extensions=(--extensions h,cpp)

if ! git rev-parse --verify --quiet "$base^{commit}" >/dev/null; then
  echo "format: no commit $base to compare with; nothing checked"
  exit 0
fi
if $fix; then
  git clang-format-14 --binary clang-format-14 "${extensions[@]}" "$base"
  exit 0
fi
diff=$(git clang-format-14 --binary clang-format-14 "${extensions[@]}" --diff "$base")
if [ "${diff#diff }" != "$diff" ]; then
  echo "$diff"
  echo "format: lines changed since $(git rev-parse --short "$base") are not formatted;" \
    "run: bash .ci/format.sh --fix $base"
  exit 1
fi
echo "format: lines changed since $(git rev-parse --short "$base") follow .clang-format"
