# Sourced by the build scripts: sets `jobs`, the number of parallel build and test
# jobs, to JOBS when that is set (a whole number from 1), else to the number of cores.
if [ -n "${JOBS:-}" ]; then
  if ! [[ "$JOBS" =~ ^[1-9][0-9]*$ ]]; then
    echo "JOBS must be a whole number from 1, not '$JOBS'" >&2
    exit 2
  fi
  jobs=$JOBS
else
  jobs=$(nproc)
fi
