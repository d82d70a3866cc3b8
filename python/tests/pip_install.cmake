# pip install of the package in a virtual environment over the system's
# packages, with no package index: the build backend, pybind11 and numpy all
# come from the system.
#
#   cmake -DPYTHON= -DSOURCE= -DWORK= -P pip_install.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(run what)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${output}")
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()

run("venv" ${PYTHON} -m venv --system-site-packages ${WORK}/venv)
set(ENV{TALIVO_BUILD_JOBS} 2)
run("pip install" ${WORK}/venv/bin/python -m pip install --no-build-isolation --no-index
    --no-deps ${SOURCE})
run("import" ${WORK}/venv/bin/python -c
    "import os, numpy as np, talivo
print(talivo.__file__)
assert os.path.exists(os.path.join(os.path.dirname(talivo.__file__), 'py.typed'))
print(talivo.assign(np.array([[1, 2]], np.uint8), np.array([[0, 0], [1, 1]], np.uint8))[0])")
if(NOT output MATCHES "^${WORK}/venv/lib/python[^\n]*/site-packages/talivo/__init__.py\n\\[1\\]\n$")
  message(FATAL_ERROR "unexpected output of the installed package:\n${output}")
endif()
