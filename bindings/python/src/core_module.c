/* The module zorveka._core: initialised in phases, so that every
 * interpreter that imports it gets types of its own (and a Library keeps
 * the array type of the interpreter that made it); the slot lock's state is
 * one per process, like the slots it guards. */
#include "core.h"

/* Gives a Python subclass of Library or File its own descriptors of the C
 * methods. The interpreter calls a C method fastest when the object is of
 * the exact type that the method's descriptor names (3.11's specialised
 * calls check just that), and zorveka.Library and zorveka.File are
 * subclasses. */
static PyObject* adopt_methods(PyObject* module, PyObject* cls) {
  ZkState* state = PyModule_GetState(module);
  PyMethodDef* methods = NULL;
  if (PyType_Check(cls) && PyType_IsSubtype((PyTypeObject*)cls, (PyTypeObject*)state->file_type))
    methods = zk_file_methods;
  else if (PyType_Check(cls) &&
           PyType_IsSubtype((PyTypeObject*)cls, (PyTypeObject*)state->library_type))
    methods = zk_library_methods;
  if (methods == NULL) {
    PyErr_SetString(PyExc_TypeError, "adopt_methods needs a subclass of Library or File");
    return NULL;
  }
  for (PyMethodDef* method = methods; method->ml_name != NULL; method++) {
    PyObject* descriptor = PyDescr_NewMethod((PyTypeObject*)cls, method);
    if (descriptor == NULL) return NULL;
    int failed = PyObject_SetAttrString(cls, method->ml_name, descriptor);
    Py_DECREF(descriptor);
    if (failed) return NULL;
  }
  Py_RETURN_NONE;
}

static PyObject* after_fork_in_child(PyObject* Py_UNUSED(module), PyObject* Py_UNUSED(ignored)) {
  zk_slot_lock_after_fork();
  Py_RETURN_NONE;
}

static PyMethodDef core_functions[] = {
    {"adopt_methods", adopt_methods, METH_O,
     "adopt_methods(cls): File's C methods as cls's own, for the interpreter's fastest calls."},
    {"_after_fork_in_child", after_fork_in_child, METH_NOARGS,
     "Frees the slot lock held by a thread the forked child does not have "
     "(registered with os.register_at_fork)."},
    {NULL, NULL, 0, NULL},
};

static int add_type(PyObject* module, PyType_Spec* spec, PyObject** slot, const char* name) {
  *slot = PyType_FromSpec(spec);
  if (*slot == NULL) return -1;
  Py_INCREF(*slot);
  if (PyModule_AddObject(module, name, *slot) < 0) {
    Py_DECREF(*slot);
    return -1;
  }
  return 0;
}

static int core_exec(PyObject* module) {
  ZkState* state = PyModule_GetState(module);
  if (add_type(module, &zk_library_spec, &state->library_type, "Library") < 0 ||
      add_type(module, &zk_file_spec, &state->file_type, "File") < 0 ||
      add_type(module, &zk_slot_lock_spec, &state->slot_lock_type, "SlotLock") < 0)
    return -1;
  /* read_many's arrays are this interpreter's array.array, imported now: a
   * first Library made during shutdown could import nothing. */
  PyObject* array_module = PyImport_ImportModule("array");
  PyObject* array_type = array_module ? PyObject_GetAttrString(array_module, "array") : NULL;
  Py_XDECREF(array_module);
  int failed = array_type == NULL ||
               PyObject_SetAttrString(state->library_type, "_array_type", array_type) < 0;
  Py_XDECREF(array_type);
  if (failed) return -1;
  PyObject* lock = PyObject_CallObject(state->slot_lock_type, NULL);
  if (lock == NULL) return -1;
  if (PyModule_AddObject(module, "slot_lock", lock) < 0) {
    Py_DECREF(lock);
    return -1;
  }
  return 0;
}

static int core_traverse(PyObject* module, visitproc visit, void* arg) {
  ZkState* state = PyModule_GetState(module);
  if (state == NULL) return 0;
  Py_VISIT(state->library_type);
  Py_VISIT(state->file_type);
  Py_VISIT(state->slot_lock_type);
  return 0;
}

static int core_clear(PyObject* module) {
  ZkState* state = PyModule_GetState(module);
  if (state == NULL) return 0;
  Py_CLEAR(state->library_type);
  Py_CLEAR(state->file_type);
  Py_CLEAR(state->slot_lock_type);
  return 0;
}

static void core_free(void* module) {
  core_clear((PyObject*)module);
}

/* The second entry declares, from CPython 3.12 on (whose loader reads it),
 * that the module loads in subinterpreters that share the main
 * interpreter's GIL, and only there: the slot lock's state is one per
 * process and relies on that GIL. Earlier versions refuse a slot they do
 * not know, so it stays the end of the list there. */
static PyModuleDef_Slot core_slots[] = {
    {Py_mod_exec, (void*)core_exec},
    {0, NULL},
    {0, NULL},
};
enum { MULTIPLE_INTERPRETERS_SLOT = 3, MULTIPLE_INTERPRETERS_SUPPORTED = 1 };

static struct PyModuleDef core_module = {
    PyModuleDef_HEAD_INIT,
    "zorveka._core",
    "The compiled core of the ZORVEKA binding; use the zorveka package instead.",
    sizeof(ZkState),
    core_functions,
    core_slots,
    core_traverse,
    core_clear,
    core_free,
};

/* The running CPython's minor version (3.x), from its version string: the
 * stable ABI of 3.8 has no number for it. */
static int python_minor(void) {
  const char* version = Py_GetVersion();
  int minor = 0;
  const char* dot = version[0] == '3' && version[1] == '.' ? version + 2 : NULL;
  for (; dot != NULL && *dot >= '0' && *dot <= '9'; dot++) minor = minor * 10 + (*dot - '0');
  return minor;
}

PyMODINIT_FUNC PyInit__core(void) {
  int minor = python_minor();
  zk_traverse_visits_type = minor >= 9;
  if (minor >= 12) {
    core_slots[1].slot = MULTIPLE_INTERPRETERS_SLOT;
    core_slots[1].value = (void*)(intptr_t)MULTIPLE_INTERPRETERS_SUPPORTED;
  }
  return PyModuleDef_Init(&core_module);
}
