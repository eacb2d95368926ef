#!/usr/bin/env python3
"""Generates the C++ node classes from the node-interface description.

    gen_nodes.py DESCRIPTION OUTPUT_DIR [--parts N] [--behaviour DIR]

Reads DESCRIPTION (src/x3d/nodes/x3d-nodes.txt, whose header comment gives the format),
checks it, and writes into OUTPUT_DIR/x3d/nodes/:
  X3DNodesGenerated.h         the class declarations, parents first
  X3DNodesGenerated<k>.cpp    CreateNode, ForVersion, the accessors and the enumerated names
                              of a share of the classes (k = 1 .. N, N = 8 by default)
  X3DNodesRegistration.cpp    the registration procedures and the table of every class
  X3DNodesDescription.inc     the description as it stands, as C++ data for the tests

A file is rewritten only when its text changes, so an unchanged class costs no compilation.
Any error in the description stops the generator with "FILE:LINE: error: MESSAGE" and exit
status 1. Standard library only.
"""

import os
import re
import sys

# ------------------------------------------------------------------------------------------
# Knowledge of the field and event classes

CHANGE_KINDS = [
    "None", "Visible Geometry", "Visible Non-Geometry", "Redisplay", "Transform", "Coordinate",
    "Normal", "Tangent", "VRML 1.0 State (but not affecting geometry or Coordinate)",
    "VRML 1.0 State (affecting geometry, but not Coordinate)", "Blending",
    "Light active property", "Light location/direction", "Light for shadow volumes",
    "Switch choice", "Color node", "Texture coordinate", "Texture transform", "Geometry",
    "Geometry + FontChanged", "Environmental sensor bounds", "Time stop/start/pause/resume",
    "Viewpoint vectors", "Viewpoint projection", "Texture image",
    "Texture renderer properties", "TextureProperties node", "Shadow caster",
    "Generated texture update", "FontStyle", "FontStyle + FontChanged", "HeadLight on",
    "ClipPlane", "X3DDragSensorNode.enabled", "NavigationInfo", "ScreenEffect.enabled",
    "Background", "Everything", "Shadow maps", "Wireframe", "Children", "Children added",
    "BBox",
]
CHANGE_ENUMERATORS = [
    "chNone", "chVisibleGeometry", "chVisibleNonGeometry", "chRedisplay", "chTransform",
    "chCoordinate", "chNormal", "chTangent", "chVRML1State", "chVRML1StateGeometry",
    "chBlending", "chLightActiveProperty", "chLightLocationDirection",
    "chLightForShadowVolumes", "chSwitchChoice", "chColorNode", "chTextureCoordinate",
    "chTextureTransform", "chGeometry", "chGeometryFontChanged", "chEnvironmentalSensorBounds",
    "chTimeStopStartPauseResume", "chViewpointVectors", "chViewpointProjection",
    "chTextureImage", "chTextureRendererProperties", "chTexturePropertiesNode",
    "chShadowCaster", "chGeneratedTextureUpdate", "chFontStyle", "chFontStyleFontChanged",
    "chHeadLightOn", "chClipPlane", "chDragSensorEnabled", "chNavigationInfo",
    "chScreenEffectEnabled", "chBackground", "chEverything", "chShadowMaps", "chWireframe",
    "chChildren", "chChildrenAdded", "chBBox",
]
assert len(CHANGE_KINDS) == len(CHANGE_ENUMERATORS) == 43
DEFAULT_CHANGE = "Visible Non-Geometry"

# Field classes: kind, then for vectors the C++ type and the component count.
#   kind: bool float double int string strenum enum bitmask vec rotation matrix image node
#         and the list kinds mbool mint mfloat mdouble mvec mrotation mmatrix mstring mnode
SF = {
    "TSFBool": ("bool",), "TSFFloat": ("float",), "TSFDouble": ("double",),
    "TSFTime": ("double",), "TSFInt32": ("int",), "TSFLong": ("int",),
    "TSFString": ("string",), "TSFStringEnum": ("strenum",), "TSFTextureUpdate": ("strenum",),
    "TSFEnum": ("enum",), "TSFBitMask": ("bitmask",),
    "TSFVec2f": ("vec", "TVector2", 2, "f"), "TSFVec3f": ("vec", "TVector3", 3, "f"),
    "TSFVec4f": ("vec", "TVector4", 4, "f"), "TSFColor": ("vec", "TVector3", 3, "f"),
    "TSFColorRGBA": ("vec", "TVector4", 4, "f"), "TSFVec2d": ("vec", "TVector2Double", 2, "d"),
    "TSFVec3d": ("vec", "TVector3Double", 3, "d"), "TSFVec4d": ("vec", "TVector4Double", 4, "d"),
    "TSFRotation": ("rotation", "TVector4", 4, "f"),
    "TSFMatrix3f": ("matrix", "TMatrix3"), "TSFMatrix4f": ("matrix", "TMatrix4"),
    "TSFMatrix3d": ("matrix", "TMatrix3Double"), "TSFMatrix4d": ("matrix", "TMatrix4Double"),
    "TSFMatrix": ("matrix", "TMatrix4"),
    "TSFImage": ("image",), "TSFNode": ("node",),
}
MF = {
    "TMFBool": ("mbool", "TByteBool", "TBooleanList"),
    "TMFInt32": ("mint", "int32_t", "TLongIntList"), "TMFLong": ("mint", "int32_t", "TLongIntList"),
    "TMFFloat": ("mfloat", "float", "TSingleList"), "TMFDouble": ("mdouble", "double", "TDoubleList"),
    "TMFTime": ("mdouble", "double", "TDoubleList"),
    "TMFVec2f": ("mvec", "TVector2", "TVector2List", 2, "f"),
    "TMFVec3f": ("mvec", "TVector3", "TVector3List", 3, "f"),
    "TMFVec4f": ("mvec", "TVector4", "TVector4List", 4, "f"),
    "TMFColor": ("mvec", "TVector3", "TVector3List", 3, "f"),
    "TMFColorRGBA": ("mvec", "TVector4", "TVector4List", 4, "f"),
    "TMFVec2d": ("mvec", "TVector2Double", "TVector2DoubleList", 2, "d"),
    "TMFVec3d": ("mvec", "TVector3Double", "TVector3DoubleList", 3, "d"),
    "TMFVec4d": ("mvec", "TVector4Double", "TVector4DoubleList", 4, "d"),
    "TMFRotation": ("mrotation", "TVector4", "TVector4List", 4, "f"),
    "TMFMatrix3f": ("mmatrix", "TMatrix3", "TMatrix3List"),
    "TMFMatrix4f": ("mmatrix", "TMatrix4", "TMatrix4List"),
    "TMFMatrix3d": ("mmatrix", "TMatrix3Double", "TMatrix3DoubleList"),
    "TMFMatrix4d": ("mmatrix", "TMatrix4Double", "TMatrix4DoubleList"),
    "TMFString": ("mstring", "std::string", "TStringList"),
    "TMFNode": ("mnode",),
}
LIST_KINDS = {v[0] for v in MF.values()}
FIELD_CLASSES = dict(SF)
FIELD_CLASSES.update(MF)

EVENT_CLASSES = {"TXFAnyEvent"}
for _c in list(SF) + list(MF):
    if _c not in ("TSFStringEnum", "TSFTextureUpdate", "TSFEnum", "TSFBitMask", "TSFMatrix"):
        EVENT_CLASSES.add(_c + "Event")

# Plain value types of the single-value getters and setters.
SF_VALUE_TYPE = {
    "bool": "bool", "float": "float", "double": "double", "int": "int32_t",
    "string": "std::string", "strenum": "int32_t", "enum": "int32_t",
}

ACCESS = {"inputOutput", "initializeOnly", "inputOnly", "outputOnly"}
ACCESSORS = {"-": (False, False, False), "get": (True, False, False), "set": (False, True, False),
             "get, set": (True, True, False), "get, notifying set": (True, True, True)}
VERSIONS = {
    "<2": "version.Major < 2", "=2": "version.Major == 2", ">1": "version.Major > 1",
    ">2": "version.Major > 2", "any": None,
}

# Member functions of TX3DNode that a typed accessor must not hide: a field whose accessor
# would take one of these names has accessors named Get/Set + name + "Field" instead
# (TAbstractMetadataNode.SetNameField, since SetName gives the node its DEF name).
NODE_MEMBERS = {
    "SetName", "SetBaseUrl", "SetScene", "SetSceneShapes", "SetDefaultContainerField",
    "SetCDataField", "SetPrototypeInstance", "SetPrototypeInstanceHelpers",
    "SetPrototypeInstanceSourceNode", "SetHasInterfaceDeclarations", "SetVRML1ChildrenAllowed",
    "SetVRML1ChildrenParsingAllowed", "SetPositionInParent", "SetPositionOnList",
}

IDENT = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
NUMBER = re.compile(r"^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$")
INTEGER = re.compile(r"^[+-]?\d+$")


class DescriptionError(Exception):
    def __init__(self, line, message):
        super().__init__(message)
        self.line = line


def fail(line, message):
    raise DescriptionError(line, message)


# ------------------------------------------------------------------------------------------
# Description records


class Row:
    """A field or event of a type."""

    def __init__(self, line, cols):
        self.line = line
        (self.name, self.cls, self.access, self.default, self.change, self.notes_text,
         self.accessors_text) = cols
        self.angle = self.nonnegative = self.weak = self.breakafternegative = False
        self.ondemand = False           # an event made at its first use
        self.enum_names = None          # names of an enumerated field
        self.flags = None               # (names, none word, all word) of a bit mask
        self.classes = None             # allowed classes of a node field
        self.functionality = None
        self.getter = self.setter = self.notifying = False
        self.template_param = False     # CLASS is a template parameter of its type
        self.change_kind = None         # the resolved change kind text

    @property
    def is_event(self):
        return self.access in ("inputOnly", "outputOnly")

    @property
    def member(self):
        return ("Event" if self.is_event else "Fd") + upper_first(self.name)


class Type:
    def __init__(self, line, name, cls, parent):
        self.line = line
        self.name = name                # X3D type name or None
        self.cls = cls
        self.parent_text = parent       # as written (may be Class<Arg,Arg>)
        self.parent = parent            # the parent class (template name for an instance)
        self.parent_args = []           # template arguments of the parent
        self.abstract = False
        self.template = []              # template parameter names
        self.container = None
        self.change = None
        self.versions = None
        self.vrml1children = False
        self.bbox = False
        self.rows = []
        self.defaults = []              # (line, field name, value text)
        self.registered_in = None

    @property
    def cpp_parent(self):
        if self.parent_args:
            return "%s<%s>" % (self.parent, ", ".join(self.parent_args))
        return self.parent


def upper_first(s):
    return s[:1].upper() + s[1:]


def accessor_suffix(row):
    """The part of the accessor names after Get and Set."""
    up = upper_first(row.name)
    if "Get" + up in NODE_MEMBERS or "Set" + up in NODE_MEMBERS:
        return up + "Field"
    return up


def parse_quoted_list(line, text, what):
    """Strings in double quotes separated by blanks: '"A" "B"'. Returns the strings."""
    result = []
    i = 0
    n = len(text)
    while i < n:
        if text[i] == " ":
            i += 1
            continue
        if text[i] != '"':
            fail(line, "%s: expected a name in double quotes at %r" % (what, text[i:]))
        j = text.find('"', i + 1)
        if j < 0:
            fail(line, "%s: unterminated name %r" % (what, text[i:]))
        result.append(text[i + 1:j])
        i = j + 1
        if i < n and text[i] != " ":
            fail(line, "%s: a blank must follow %r" % (what, text[:i]))
    return result


def parse_notes(row):
    if row.notes_text == "-":
        return
    for item in row.notes_text.split("; "):
        word, _, rest = item.partition(" ")
        if word in ("angle", "nonnegative", "weak", "breakafternegative", "ondemand") and not rest:
            setattr(row, word, True)
        elif word == "names":
            row.enum_names = parse_quoted_list(row.line, rest, "names")
            if not row.enum_names:
                fail(row.line, "names without any name")
        elif word == "flags":
            m = re.match(r'^(.*?) none "([^"]*)"(?: all "([^"]*)")?$', rest)
            if not m:
                fail(row.line, 'flags must be: flags "A" "B" ... none "N" [all "L"]')
            names = parse_quoted_list(row.line, m.group(1), "flags")
            if not names or len(names) > 32:
                fail(row.line, "a bit mask has 1 to 32 flags")
            row.flags = (names, m.group(2), m.group(3) or "")
        elif word == "classes":
            row.classes = rest.split(", ")
            for c in row.classes:
                if not IDENT.match(c):
                    fail(row.line, "bad class name %r in classes" % c)
        elif word == "functionality":
            if not IDENT.match(rest):
                fail(row.line, "bad functionality class %r" % rest)
            row.functionality = rest
        else:
            fail(row.line, "unknown note %r" % item)


def parse_description(path):
    types = []
    registers = []        # (line, procedure, [classes])
    current = None
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    for number, text in enumerate(lines, 1):
        if text.endswith("\r"):
            fail(number, "CR line end")
        if not text.strip() or text.startswith("#"):
            if text and not text.startswith("#") and text.strip() == "" and "\t" in text:
                fail(number, "a line of blanks and TABs")
            continue
        if text.startswith("\t"):
            cols = text[1:].split("\t")
            if current is None:
                fail(number, "a row before any type line")
            if len(cols) != 7:
                fail(number, "a row has 7 columns (NAME CLASS ACCESS DEFAULT CHANGE NOTES "
                     "ACCESSORS), this one has %d" % len(cols))
            if any(c == "" or c != c.strip() for c in cols):
                fail(number, "an empty column, or blanks around a column")
            row = Row(number, cols)
            parse_notes(row)
            current.rows.append(row)
            continue
        cols = text.split("\t")
        if any(c == "" or c != c.strip() for c in cols):
            fail(number, "an empty column, or blanks around a column")
        keyword = cols[0]
        if keyword == "type":
            if len(cols) < 4:
                fail(number, "type NAME CLASS PARENT [ATTRIBUTE ...]")
            name = None if cols[1] == "-" else cols[1]
            current = Type(number, name, cols[2], cols[3])
            for attr in cols[4:]:
                word, _, value = attr.partition(" ")
                if word == "abstract" and not value:
                    current.abstract = True
                elif word == "vrml1children" and not value:
                    current.vrml1children = True
                elif word == "bbox" and not value:
                    current.bbox = True
                elif word == "template" and value:
                    current.template = value.split(",")
                elif word in ("container", "change"):
                    m = re.match(r'^"([^"]*)"$', value)
                    if not m:
                        fail(number, '%s takes a value in double quotes' % word)
                    setattr(current, word, m.group(1))
                elif word == "versions":
                    if value not in VERSIONS:
                        fail(number, "versions must be one of %s" % ", ".join(VERSIONS))
                    current.versions = value
                else:
                    fail(number, "unknown type attribute %r" % attr)
            types.append(current)
        elif keyword == "default":
            if current is None or len(cols) != 3:
                fail(number, "default FIELD VALUE, after a type line")
            current.defaults.append((number, cols[1], cols[2]))
        elif keyword == "register":
            if len(cols) < 3:
                fail(number, "register PROCEDURE CLASS ...")
            registers.append((number, cols[1], cols[2:]))
            current = None
        else:
            fail(number, "unknown line keyword %r" % keyword)
    return types, registers


# ------------------------------------------------------------------------------------------
# Values: checking the description's text and making C++ of it


def cpp_string(s):
    out = ['"']
    for ch in s:
        o = ord(ch)
        if ch == '"':
            out.append('\\"')
        elif ch == "\\":
            out.append("\\\\")
        elif o < 32 or o == 127:
            out.append("\\x%02x\"\"" % o)
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def number_literal(line, text, precision):
    if not NUMBER.match(text):
        fail(line, "%r is not a number" % text)
    if precision == "i":
        if not INTEGER.match(text):
            fail(line, "%r is not an integer" % text)
        v = int(text)
        if v < -2**31 or v > 2**31 - 1:
            fail(line, "%r is outside the 32-bit range" % text)
        return "INT32_MIN" if v == -2**31 else str(v)
    t = text.lstrip("+")
    if not re.search(r"[.eE]", t):
        t += ".0"
    elif t.endswith("."):
        t += "0"
    return t + ("f" if precision == "f" else "")


def parse_string_item(line, text):
    """One classic-encoding string: double quotes, backslash escapes the next character."""
    if len(text) < 2 or text[0] != '"' or text[-1] != '"':
        fail(line, "%r is not a string in double quotes" % text)
    body = text[1:-1]
    result = []
    i = 0
    while i < len(body):
        ch = body[i]
        if ch == "\\":
            if i + 1 >= len(body):
                fail(line, "%r ends with a backslash" % text)
            result.append(body[i + 1])
            i += 2
            continue
        if ch == '"':
            fail(line, "%r has an unescaped double quote inside" % text)
        result.append(ch)
        i += 1
    return "".join(result)


def split_items(line, text):
    """The items of a multiple-value default, separated by ", " (commas inside strings are
    not separators)."""
    items = []
    cur = []
    in_string = False
    i = 0
    while i < len(text):
        ch = text[i]
        if in_string:
            cur.append(ch)
            if ch == "\\" and i + 1 < len(text):
                cur.append(text[i + 1])
                i += 1
            elif ch == '"':
                in_string = False
        elif ch == '"':
            in_string = True
            cur.append(ch)
        elif ch == ",":
            if text[i + 1:i + 2] != " ":
                fail(line, "items of a list are separated by a comma and one blank")
            items.append("".join(cur))
            cur = []
            i += 1
        else:
            cur.append(ch)
        i += 1
    if in_string:
        fail(line, "unterminated string in %r" % text)
    items.append("".join(cur))
    for it in items:
        if it == "" or it != it.strip():
            fail(line, "an empty list item, or blanks around one, in %r" % text)
    return items


def numbers(line, text, count, precision):
    parts = text.split(" ")
    if len(parts) != count or any(p == "" for p in parts):
        fail(line, "%r must be %d numbers separated by single blanks" % (text, count))
    return [number_literal(line, p, precision) for p in parts]


def value_cpp(line, cls, kind, text, row):
    """The C++ argument expression(s) of the default value; fails when the class cannot
    parse the text."""
    k = kind[0]
    if k == "bool":
        if text not in ("TRUE", "FALSE"):
            fail(line, "%s default must be TRUE or FALSE, not %r" % (cls, text))
        return "true" if text == "TRUE" else "false"
    if k == "float":
        return number_literal(line, text, "f")
    if k == "double":
        return number_literal(line, text, "d")
    if k == "int":
        return number_literal(line, text, "i")
    if k == "string":
        if text == "empty":
            return '""'
        return cpp_string(parse_string_item(line, text))
    if k in ("strenum", "enum"):
        if row.enum_names is None:
            fail(line, "%s needs names" % cls)
        name = parse_string_item(line, text)
        if name not in row.enum_names:
            fail(line, "enum default %r is not among the names %s" % (
                name, " ".join('"%s"' % n for n in row.enum_names)))
        return str(row.enum_names.index(name))
    if k == "bitmask":
        names, none_word, all_word = row.flags
        if text == none_word:
            flags = [False] * len(names)
        elif all_word and text == all_word:
            flags = [True] * len(names)
        else:
            m = re.match(r"^\(([^()]*)\)$", text)
            if not m:
                fail(line, "bit mask default must be the none word, the all word or (A|B), not %r" % text)
            chosen = m.group(1).split("|")
            for c in chosen:
                if c not in names:
                    fail(line, "bit mask default names %r, which is not among the flags" % c)
            flags = [n in chosen for n in names]
        return "{%s}" % ", ".join("true" if f else "false" for f in flags)
    if k == "vec":
        return "%s(%s)" % (kind[1], ", ".join(numbers(line, text, kind[2], kind[3])))
    if k == "rotation":
        return "TVector4(%s)" % ", ".join(numbers(line, text, 4, "f"))
    if k == "matrix":
        if text != "identity":
            fail(line, "%s default must be identity" % cls)
        return "%s::Identity()" % kind[1]
    if k == "image":
        if text != "empty":
            fail(line, "%s default must be empty" % cls)
        return "nullptr"
    if k == "node":
        if text != "NULL":
            fail(line, "%s default must be NULL" % cls)
        return "nullptr"
    if k == "mnode":
        if text != "empty":
            fail(line, "%s default must be empty" % cls)
        return None
    # lists
    if text == "empty":
        return "{}"
    items = split_items(line, text)
    if k == "mbool":
        for it in items:
            if it not in ("TRUE", "FALSE"):
                fail(line, "%s items must be TRUE or FALSE, not %r" % (cls, it))
        return "{%s}" % ", ".join("TByteBool(%s)" % ("true" if it == "TRUE" else "false") for it in items)
    if k == "mint":
        return "{%s}" % ", ".join("int32_t(%s)" % number_literal(line, it, "i") for it in items)
    if k == "mfloat":
        return "{%s}" % ", ".join(number_literal(line, it, "f") for it in items)
    if k == "mdouble":
        return "{%s}" % ", ".join(number_literal(line, it, "d") for it in items)
    if k == "mvec":
        return "{%s}" % ", ".join("%s(%s)" % (kind[1], ", ".join(numbers(line, it, kind[3], kind[4])))
                                  for it in items)
    if k == "mrotation":
        return "{%s}" % ", ".join("TVector4(%s)" % ", ".join(numbers(line, it, 4, "f")) for it in items)
    if k == "mmatrix":
        for it in items:
            if it != "identity":
                fail(line, "%s items must be identity" % cls)
        return "{%s}" % ", ".join("%s::Identity()" % kind[1] for _ in items)
    if k == "mstring":
        return "{%s}" % ", ".join("std::string_view(%s)" % cpp_string(parse_string_item(line, it))
                                  for it in items)
    raise AssertionError(k)


# ------------------------------------------------------------------------------------------
# Checks


class Model:
    def __init__(self, types, registers):
        self.types = types
        self.registers = registers
        self.by_class = {}
        for t in types:
            if not IDENT.match(t.cls):
                fail(t.line, "bad class name %r" % t.cls)
            if t.cls in self.by_class:
                fail(t.line, "class %s is declared twice (first at line %d)" % (
                    t.cls, self.by_class[t.cls].line))
            self.by_class[t.cls] = t
        self.instances = {}   # template class -> list of argument lists, first use order
        self.check()

    def known_node_class(self, name):
        return name == "TX3DNode" or name in self.by_class

    def chain(self, t):
        """The type and its ancestors, the type first."""
        result = []
        while t is not None:
            result.append(t)
            t = self.by_class.get(t.parent)
        return result

    def check(self):
        for t in self.types:
            self.check_type_line(t)
        # parents resolved: check cycles, then rows along chains
        for t in self.types:
            seen = set()
            p = t
            while p is not None:
                if p.cls in seen:
                    fail(t.line, "class %s inherits from itself" % t.cls)
                seen.add(p.cls)
                p = self.by_class.get(p.parent)
        for t in self.types:
            self.check_rows(t)
        for t in self.types:
            self.check_inherited(t)
        self.check_registers()

    def check_type_line(self, t):
        if t.name is not None and not IDENT.match(t.name):
            fail(t.line, "bad X3D type name %r" % t.name)
        if t.name is None and not t.abstract:
            fail(t.line, "a class without X3D type name must be abstract (it cannot be registered)")
        m = re.match(r"^([A-Za-z_][A-Za-z0-9_]*)(?:<([A-Za-z0-9_,]+)>)?$", t.parent_text)
        if not m:
            fail(t.line, "bad parent %r" % t.parent_text)
        t.parent = m.group(1)
        t.parent_args = m.group(2).split(",") if m.group(2) else []
        if not self.known_node_class(t.parent):
            fail(t.line, "unknown parent class %s" % t.parent)
        if t.parent == t.cls:
            fail(t.line, "class %s is its own parent" % t.cls)
        parent = self.by_class.get(t.parent)
        if parent is not None:
            if parent.template and not t.parent_args:
                fail(t.line, "parent %s is a class template: give its arguments" % t.parent)
            if t.parent_args and not parent.template:
                fail(t.line, "parent %s is not a class template" % t.parent)
            if t.parent_args:
                if len(t.parent_args) != len(parent.template):
                    fail(t.line, "%s takes %d template arguments" % (t.parent, len(parent.template)))
                for a in t.parent_args:
                    if a not in FIELD_CLASSES and a not in EVENT_CLASSES:
                        fail(t.line, "template argument %s is not a field or event class" % a)
                lst = self.instances.setdefault(t.parent, [])
                if t.parent_args not in lst:
                    lst.append(t.parent_args)
        elif t.parent_args:
            fail(t.line, "parent %s is not a class template" % t.parent)
        if t.template:
            for p in t.template:
                if not IDENT.match(p):
                    fail(t.line, "bad template parameter %r" % p)
            if not t.abstract:
                fail(t.line, "a class template must be abstract")
            if t.versions is not None or t.bbox or t.vrml1children:
                fail(t.line, "a class template takes no versions, bbox or vrml1children attribute")
        if t.change is not None and t.change not in CHANGE_KINDS:
            fail(t.line, "unknown change kind %r" % t.change)
        if t.cls.startswith("TX3D"):
            fail(t.line, "class names starting with TX3D are the node core's")

    def check_rows(self, t):
        names = {}
        for r in t.rows:
            if not re.match(r"^[A-Za-z_][A-Za-z0-9_]*$", r.name):
                fail(r.line, "bad field or event name %r" % r.name)
            if r.name in names:
                fail(r.line, "%s declares %s twice (first at line %d)" % (t.cls, r.name, names[r.name]))
            names[r.name] = r.line
            if r.access not in ACCESS:
                fail(r.line, "unknown access %r" % r.access)
            if r.cls in t.template:
                r.template_param = True
            is_event_class = r.cls in EVENT_CLASSES
            if r.template_param:
                pass  # checked with the instances' arguments
            elif r.cls not in FIELD_CLASSES and not is_event_class:
                fail(r.line, "unknown class %s" % r.cls)
            elif r.is_event and not is_event_class:
                fail(r.line, "%s is %s: an event class is needed, not %s" % (r.name, r.access, r.cls))
            elif not r.is_event and is_event_class:
                fail(r.line, "%s is %s: a field class is needed, not %s" % (r.name, r.access, r.cls))
            if r.accessors_text not in ACCESSORS:
                fail(r.line, "unknown accessors %r" % r.accessors_text)
            r.getter, r.setter, r.notifying = ACCESSORS[r.accessors_text]
            if r.is_event:
                if (r.default != "-" or r.change != "-" or r.notes_text not in ("-", "ondemand")
                        or r.accessors_text != "-"):
                    fail(r.line, "an event has no default, change kind, notes (but ondemand) or accessors")
                if r.notes_text == "ondemand":
                    r.ondemand = True
                    if t.template:
                        fail(r.line, "a class template declares no ondemand events")
                continue
            if r.change == "-":
                r.change_kind = t.change if t.change is not None else DEFAULT_CHANGE
            else:
                m = re.match(r'^"([^"]*)"$', r.change)
                if not m or m.group(1) not in CHANGE_KINDS:
                    fail(r.line, "unknown change kind %s" % r.change)
                r.change_kind = m.group(1)
            if r.template_param:
                if r.default != "empty" or r.notes_text != "-" or r.accessors_text != "-":
                    fail(r.line, "a field of a template parameter class takes the default empty, "
                         "and no notes or accessors")
                continue
            kind = FIELD_CLASSES[r.cls]
            self.check_notes(r, kind)
            r.default_cpp = value_cpp(r.line, r.cls, kind, r.default, r)
            self.check_accessors(t, r, kind)

    def check_notes(self, r, kind):
        k = kind[0]
        if r.ondemand:
            fail(r.line, "ondemand is a note of events")
        if r.angle and r.cls not in ("TSFFloat", "TMFFloat", "TSFDouble"):
            fail(r.line, "angle is a note of TSFFloat, TMFFloat and TSFDouble fields")
        if r.nonnegative and r.cls not in ("TSFFloat", "TSFInt32", "TSFLong"):
            fail(r.line, "nonnegative is a note of TSFFloat and TSFInt32 fields")
        if r.weak and r.cls != "TSFNode":
            fail(r.line, "weak is a note of TSFNode fields")
        if r.breakafternegative and r.cls not in ("TMFLong", "TMFInt32"):
            fail(r.line, "breakafternegative is a note of TMFLong fields")
        if (r.enum_names is not None) != (k in ("strenum", "enum")):
            fail(r.line, "names are given exactly for the enumerated fields (TSFStringEnum, "
                 "TSFTextureUpdate, TSFEnum)")
        if k in ("strenum", "enum") and len(set(r.enum_names)) != len(r.enum_names):
            fail(r.line, "a name occurs twice among the names")
        if r.cls == "TSFTextureUpdate" and r.enum_names != ["NONE", "NEXT_FRAME_ONLY", "ALWAYS"]:
            fail(r.line, 'TSFTextureUpdate has the names "NONE" "NEXT_FRAME_ONLY" "ALWAYS"')
        if (r.flags is not None) != (k == "bitmask"):
            fail(r.line, "flags are given exactly for TSFBitMask fields")
        if k in ("node", "mnode"):
            if r.classes is None and r.functionality is None:
                fail(r.line, "a node field needs its classes (or, for TMFNode, a functionality)")
            if r.classes is not None and r.functionality is not None:
                fail(r.line, "classes and functionality exclude each other")
            if r.functionality is not None and k != "mnode":
                fail(r.line, "functionality is a note of TMFNode fields")
            for c in r.classes or []:
                if not self.known_node_class(c):
                    fail(r.line, "unknown class %s in classes" % c)
                if c in self.by_class and self.by_class[c].template:
                    fail(r.line, "class template %s cannot be an allowed class" % c)
        elif r.classes is not None or r.functionality is not None:
            fail(r.line, "classes and functionality are notes of TSFNode and TMFNode fields")

    def check_accessors(self, t, r, kind):
        k = kind[0]
        if not (r.getter or r.setter):
            return
        if r.getter and (k in ("image", "bitmask") or k in LIST_KINDS):
            fail(r.line, "no typed getter exists for %s fields" % r.cls)
        if r.setter and k in ("image", "bitmask", "mnode"):
            fail(r.line, "no typed setter exists for %s fields" % r.cls)
        if r.notifying and k != "node":
            fail(r.line, "a notifying set is a TSFNode setter")

    def check_inherited(self, t):
        chain = self.chain(t)
        if t.parent_args:
            template = self.by_class[t.parent]
            for param, arg in zip(template.template, t.parent_args):
                for r in template.rows:
                    if r.cls == param and r.is_event != (arg in EVENT_CLASSES):
                        fail(t.line, "template argument %s of %s: %s is %s, so it needs %s class" % (
                            arg, param, r.name, r.access, "an event" if r.is_event else "a field"))
        seen = {}
        for a in reversed(chain):
            for r in a.rows:
                if r.name in seen and seen[r.name][0] is not a:
                    fail(r.line, "%s is declared again in %s: %s already declares it at line %d" % (
                        r.name, a.cls, seen[r.name][0].cls, seen[r.name][1]))
                seen[r.name] = (a, r.line)
        for (line, fname, value) in t.defaults:
            if fname not in seen or seen[fname][0] is t:
                fail(line, "default names %s, which no ancestor of %s declares" % (fname, t.cls))
            owner = seen[fname][0]
            row = next(r for r in owner.rows if r.name == fname)
            if row.is_event:
                fail(line, "default names the event %s" % fname)
            if row.template_param:
                fail(line, "default of a field of template parameter class")
            value_cpp(line, row.cls, FIELD_CLASSES[row.cls], value, row)
        if t.bbox:
            for n in ("bboxCenter", "bboxSize"):
                if n not in seen or next(r for r in seen[n][0].rows if r.name == n).cls != "TSFVec3f":
                    fail(t.line, "bbox needs TSFVec3f fields bboxCenter and bboxSize")

    def check_registers(self):
        procs = set()
        registered = {}
        for (line, proc, classes) in self.registers:
            if not IDENT.match(proc):
                fail(line, "bad procedure name %r" % proc)
            if proc in procs:
                fail(line, "procedure %s is given twice" % proc)
            procs.add(proc)
            for c in classes:
                t = self.by_class.get(c)
                if t is None:
                    fail(line, "unknown class %s in register line" % c)
                if t.abstract:
                    fail(line, "abstract class %s cannot be registered" % c)
                if c in registered:
                    fail(line, "class %s is registered twice (first at line %d)" % (c, registered[c]))
                registered[c] = line
                t.registered_in = proc
        for t in self.types:
            if not t.abstract and t.cls not in registered:
                fail(t.line, "class %s is in no register line" % t.cls)

    def for_version(self, t):
        """The class whose versions attribute answers for t (None: TX3DNode's)."""
        while t is not None:
            if t.versions is not None:
                return t
            t = self.by_class.get(t.parent)
        return None


# ------------------------------------------------------------------------------------------
# Output


class Output:
    def __init__(self):
        self.parts = []

    def __call__(self, text=""):
        self.parts.append(text + "\n")

    def text(self):
        return "".join(self.parts)


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


HEADER_NOTE = ("// Generated by tools/x3dgen/gen_nodes.py from src/x3d/nodes/x3d-nodes.txt. "
               "Do not edit.\n")


def parents_first(model):
    """Types ordered so that every parent precedes its children (description order
    otherwise)."""
    done = set()
    out = []

    def visit(t):
        if t.cls in done:
            return
        p = model.by_class.get(t.parent)
        if p is not None:
            visit(p)
        done.add(t.cls)
        out.append(t)

    for t in model.types:
        visit(t)
    return out


def getter_decl(model, t, r):
    kind = FIELD_CLASSES[r.cls]
    k = kind[0]
    name = "Get" + accessor_suffix(r)
    if k == "node":
        first = r.classes[0] if r.classes else "TX3DNode"
        return "%s* %s() const" % (first, name)
    if k in SF_VALUE_TYPE:
        return "%s %s() const" % (SF_VALUE_TYPE[k], name)
    if k in ("vec", "rotation", "matrix"):
        return "%s %s() const" % (kind[1], name)
    raise AssertionError(k)


def setter_decls(model, t, r):
    """(declaration, body) pairs of the setters."""
    kind = FIELD_CLASSES[r.cls]
    k = kind[0]
    name = "Set" + accessor_suffix(r)
    fd = r.member
    if k == "node":
        first = r.classes[0] if r.classes else "TX3DNode"
        body = "%s->Send(value);" % fd
        if r.notifying:
            body = "Notify%sChange(value);\n  %s" % (upper_first(r.name), body)
        return [("void %s(%s* value)" % (name, first), body)]
    if k == "strenum":
        return [("void %s(int32_t value)" % name, "%s->SendEnumValue(value);" % fd)]
    if k in ("bool", "float", "double", "int", "enum"):
        return [("void %s(%s value)" % (name, SF_VALUE_TYPE[k]), "%s->Send(value);" % fd)]
    if k == "string":
        return [("void %s(const std::string& value)" % name, "%s->Send(value);" % fd)]
    if k in ("vec", "rotation", "matrix"):
        return [("void %s(const %s& value)" % (name, kind[1]), "%s->Send(value);" % fd)]
    if k in LIST_KINDS and k != "mnode":
        item, lst = kind[1], kind[2]
        return [("void %s(std::span<const %s> value)" % (name, item), "%s->Send(value);" % fd),
                ("void %s(const %s& value)" % (name, lst), "%s->Send(value);" % fd)]
    raise AssertionError(k)


def emit_class(model, t, o):
    parent = t.cpp_parent
    o("// %s" % (t.name if t.name else "(no X3D type)"))
    if t.template:
        o("template <%s>" % ", ".join("class %s" % p for p in t.template))
    o("class %s : public %s {" % (t.cls, parent))
    o("  using TInherited = %s;" % parent)
    o("  OSTREL_CLASS(%s, TInherited)" % t.cls)
    o("public:")
    o("  %s() = default;" % t.cls)
    if not t.template:
        o("  static std::string ClassX3DType() { return %s; }" % cpp_string(t.name or ""))
        o("  std::string X3DType() const override { return ClassX3DType(); }")
    if t.versions is not None:
        o("  static bool ForVersion(const TX3DVersion& version);")
    for r in t.rows:
        note = r.access if r.is_event else "%s, %s" % (r.access, r.default)
        if r.ondemand:
            o("  TX3DOnDemandEvent<%s> %s;  // %s, made at its first use" % (r.cls, r.member, note))
        else:
            o("  %s* %s = nullptr;  // %s" % (r.cls, r.member, note))
    accessor_lines = []
    for r in t.rows:
        if r.is_event or r.template_param:
            continue
        if r.getter:
            accessor_lines.append("  %s;" % getter_decl(model, t, r))
        if r.setter:
            for decl, _ in setter_decls(model, t, r):
                accessor_lines.append("  %s;" % decl)
    if t.bbox:
        accessor_lines.append("  // The box centred on bboxCenter with the size bboxSize (empty when a size "
                              "component is negative).")
        accessor_lines.append("  TBox3D GetBBox() const;")
        accessor_lines.append("  // Sends the box's centre and size; for an empty box (0, 0, 0) and "
                              "(-1, -1, -1).")
        accessor_lines.append("  void SetBBox(const TBox3D& value);")
    for line in accessor_lines:
        o(line)
    o()
    o("protected:")
    o("  friend struct TX3DGeneratedNodeAccess;")
    if t.template:
        o("  void CreateNode() override {")
        o("    TInherited::CreateNode();")
        for r in t.rows:
            o("    " + create_statement(model, t, r, "this->"))
        if t.container is not None:
            o("    this->SetDefaultContainerField(%s);" % cpp_string(t.container))
        o("  }")
    else:
        o("  void CreateNode() override;")
    if any(r.ondemand for r in t.rows):
        o("  void CreateOnDemandEvents() override;")
    chain_rows = [r for a in model.chain(t) for r in a.rows]
    o("  int32_t DeclaredFieldsCount() const override { return %d; }"
      % sum(1 for r in chain_rows if not r.is_event))
    o("  int32_t DeclaredEventsCount() const override { return %d; }"
      % sum(1 for r in chain_rows if r.is_event))
    for kind, what in (("node", "SFNode"), ("mnode", "MFNode")):
        o("  int32_t Declared%sFieldsCount() const override { return %d; }"
          % (what, sum(1 for r in chain_rows if not r.is_event and not r.template_param
                       and FIELD_CLASSES[r.cls][0] == kind)))
    # The events made at their first use come from the heap then: no room for them.
    block_rows = [r for r in t.rows if not r.ondemand]
    if block_rows:
        o("  size_t DeclaredItemsSize() const override {")
        o("    return TInherited::DeclaredItemsSize() + X3DItemsBlockSize<%s>();"
          % ", ".join(r.cls for r in block_rows))
        o("  }")
    o()
    o('#if __has_include("x3d/nodes/behaviour/%s.inc")' % t.cls)
    o('#include "x3d/nodes/behaviour/%s.inc"' % t.cls)
    o("#endif")
    o("};")
    o()


def enum_array_name(t, r):
    return "%s_%s_Names" % (t.cls, r.name)


# The names of the fields and events declared in the source file being written (None while
# writing the header, whose template classes name theirs by literal): a name's index in the
# file's table of declared names.
DECLARED_NAMES = None


def declared_name(text):
    """The expression of CreateNode that names a field or event: the file's shared copy of
    the name when a table is being collected, else the literal."""
    if DECLARED_NAMES is None:
        return cpp_string(text)
    index = DECLARED_NAMES.setdefault(text, len(DECLARED_NAMES))
    return "DeclaredName(%d)" % index


def emit_declared_names(names, o):
    """The table of a source file's declared names, made once, to which the declarations
    refer (instead of each copying its literal)."""
    if not names:
        return
    o("namespace {")
    o()
    o("// The field and event names this file's classes declare, by index: lasting texts, which")
    o("// the fields and events refer to (never freed: they may outlive any static object).")
    o("TX3DItemName DeclaredName(int index) {")
    o("  static const std::string* const names = new const std::string[%d]{" % len(names))
    for text in names:
        o("      %s," % cpp_string(text))
    o("  };")
    o("  return TX3DItemName::Lasting(names[index]);")
    o("}")
    o()
    o("}  // namespace")
    o()


def create_statement(model, t, r, self_prefix=""):
    """The statement of CreateNode that creates the row's field or event."""
    exposed = "true" if r.access == "inputOutput" else "false"
    name = declared_name(r.name)
    if r.ondemand:
        return "%s%s.Wait(*this);" % (self_prefix, r.member)
    if r.is_event:
        return "%s%s = DeclareEvent(*this, std::make_unique<%s>(this, %s, %s));" % (
            self_prefix, r.member, r.cls, name, "true" if r.access == "inputOnly" else "false")
    change = "TX3DChangeKind::" + CHANGE_ENUMERATORS[CHANGE_KINDS.index(r.change_kind)]
    if r.template_param:
        create = "%s::Create(this, %s, %s)" % (r.cls, exposed, name)
        return "%s%s = DeclareField(*this, %s, %s);" % (self_prefix, r.member, create, change)
    kind = FIELD_CLASSES[r.cls]
    k = kind[0]
    args = [ "this", exposed, name ]
    if k in ("float", "int"):
        args.append(r.default_cpp)
        if r.nonnegative:
            args.append("true")
    elif k == "strenum" and r.cls == "TSFTextureUpdate":
        args.append(r.default_cpp)
    elif k == "strenum":
        args += [enum_array_name(t, r), r.default_cpp]
    elif k == "enum":
        args += ["{%s}" % ", ".join(cpp_string(n) for n in r.enum_names), r.default_cpp]
    elif k == "bitmask":
        names, none_word, all_word = r.flags
        args += ["{%s}" % ", ".join(cpp_string(n) for n in names), cpp_string(none_word),
                 cpp_string(all_word), r.default_cpp]
    elif k == "node":
        args += [classes_expr(r), "nullptr"]
    elif k == "mnode":
        if r.functionality:
            create = "TMFNode::CreateForFunctionality(%s, %s::StaticClass())" % (
                ", ".join(args), r.functionality)
            return "%s%s = DeclareField(*this, %s, %s);" % (self_prefix, r.member, create, change)
        args.append(classes_expr(r))
    elif k == "image":
        args.append("nullptr")
    elif k in LIST_KINDS:
        if r.default_cpp != "{}":
            args.append(r.default_cpp)
    else:
        args.append(r.default_cpp)
    create = "%s::Create(%s)" % (r.cls, ", ".join(args))
    extra = []
    if r.angle:
        extra.append("->SetAngle(true)")
    if r.breakafternegative:
        extra.append("->SetBreakLineAfterNegative(true)")
    if r.weak:
        extra.append("->SetWeakLink(true)")
    stmt = "%s%s = DeclareField(*this, %s, %s);" % (self_prefix, r.member, create, change)
    for e in extra:
        stmt += " %s%s%s;" % (self_prefix, r.member, e)
    return stmt


def classes_expr(r):
    return "{%s}" % ", ".join("&%s::StaticClass()" % c for c in r.classes)


def emit_definitions(model, t, o):
    if t.template:
        return
    names = [r for r in t.rows if not r.is_event and not r.template_param
             and r.cls == "TSFStringEnum"]
    for r in names:
        o("const std::string_view %s[] = {%s};" % (
            enum_array_name(t, r), ", ".join(cpp_string(n) for n in r.enum_names)))
    if names:
        o()
    if t.versions is not None:
        cond = VERSIONS[t.versions]
        o("bool %s::ForVersion(const TX3DVersion& version) {" % t.cls)
        if cond is None:
            o("  (void)version;")
            o("  return true;")
        else:
            o("  return %s;" % cond)
        o("}")
        o()
    o("void %s::CreateNode() {" % t.cls)
    o("  %s::CreateNode();" % t.cpp_parent)
    for (line, fname, value) in t.defaults:
        owner_row = None
        for a in model.chain(t)[1:]:
            for r in a.rows:
                if r.name == fname:
                    owner_row = r
        o("  " + default_statement(owner_row, value, line))
    if t.vrml1children:
        o("  SetVRML1ChildrenAllowed(true);")
        o("  SetVRML1ChildrenParsingAllowed(true);")
    for r in t.rows:
        o("  " + create_statement(model, t, r))
    if t.container is not None:
        o("  SetDefaultContainerField(%s);" % cpp_string(t.container))
    o("}")
    o()
    if any(r.ondemand for r in t.rows):
        o("void %s::CreateOnDemandEvents() {" % t.cls)
        o("  %s::CreateOnDemandEvents();" % t.cpp_parent)
        for r in t.rows:
            if r.ondemand:
                o("  %s.Make(*this, [this] { return std::make_unique<%s>(this, %s, %s); });"
                  % (r.member, r.cls, declared_name(r.name), "true" if r.access == "inputOnly" else "false"))
        o("}")
        o()
    for r in t.rows:
        if r.is_event or r.template_param:
            continue
        kind = FIELD_CLASSES[r.cls]
        k = kind[0]
        if r.getter:
            decl = getter_decl(model, t, r)
            # qualify the name
            decl = re.sub(r"(\S+)\(\) const$", lambda m: "%s::%s() const" % (t.cls, m.group(1)), decl)
            o(decl + " {")
            if k == "node":
                first = r.classes[0]
                if first == "TX3DNode":
                    o("  return %s->Value();" % r.member)
                else:
                    o("  TX3DNode* node = %s->Value();" % r.member)
                    o("  return node && node->InheritsFrom(%s::StaticClass()) ? static_cast<%s*>(node) : nullptr;"
                      % (first, first))
            elif k == "strenum":
                o("  return %s->EnumValue();" % r.member)
            else:
                o("  return %s->Value();" % r.member)
            o("}")
            o()
        if r.setter:
            for decl, body in setter_decls(model, t, r):
                m = re.match(r"^void (\w+)\((.*)\)$", decl)
                o("void %s::%s(%s) {" % (t.cls, m.group(1), m.group(2)))
                o("  " + body)
                o("}")
                o()
    if t.bbox:
        o("TBox3D %s::GetBBox() const { return Box3DAroundPoint(FdBboxCenter->Value(), FdBboxSize->Value()); }"
          % t.cls)
        o()
        o("void %s::SetBBox(const TBox3D& value) {" % t.cls)
        o("  TVector3 center(0, 0, 0), size(-1, -1, -1);")
        o("  if (!value.IsEmpty()) {")
        o("    center = value.Center();")
        o("    size = value.Size();")
        o("  }")
        o("  FdBboxCenter->Send(center);")
        o("  FdBboxSize->Send(size);")
        o("}")
        o()


def default_statement(row, value, line):
    kind = FIELD_CLASSES[row.cls]
    k = kind[0]
    cpp = value_cpp(line, row.cls, kind, value, row)
    if k in LIST_KINDS and k != "mnode":
        set_items = "%s->Items().AssignArray(std::initializer_list<%s>%s);" % (row.member, kind[1], cpp)
        if k == "mstring":
            set_items = "%s->Items().Clear(); for (std::string_view s : std::initializer_list<std::string_view>%s) %s->Items().Add(std::string(s));" % (row.member, cpp, row.member)
        return "%s %s->AssignDefaultValueFromValue();" % (set_items, row.member)
    if k == "strenum":
        return "%s->SetEnumValue(%s); %s->AssignDefaultValueFromValue();" % (row.member, cpp, row.member)
    return "%s->SetValue(%s); %s->AssignDefaultValueFromValue();" % (row.member, cpp, row.member)


def split_parts(types, count):
    """Splits the classes into `count` shares of about equal size (rows count)."""
    weights = [(3 + len(t.rows) + sum(1 for r in t.rows if r.getter or r.setter), t) for t in types]
    total = sum(w for w, _ in weights)
    parts = [[] for _ in range(count)]
    acc = 0
    for w, t in weights:
        index = min(count - 1, acc * count // max(total, 1))
        parts[index].append(t)
        acc += w
    return parts


def generate(model, out_dir, part_count, behaviour=()):
    ordered = parents_first(model)
    concrete = [t for t in ordered if not t.template]

    # ---- header
    o = Output()
    o(HEADER_NOTE.rstrip())
    o("// The node classes of every X3D, VRML and engine node type, parents first: one typed")
    o("// member per declared field and event, ClassX3DType, ForVersion where a class differs from")
    o("// its parent, the typed accessors and CreateNode. Hand-written behaviour enters a class")
    o("// through its behaviour/<Class>.inc. Include x3d/nodes/X3DNodeClasses.h, not this file.")
    o("//")
    o("// Classes with hand-written behaviour: %s" % (", ".join(f[:-4] for f in behaviour) or "none"))
    o("#pragma once")
    o()
    o("namespace ostrel {")
    o()
    for t in ordered:
        if t.template:
            o("template <%s>" % ", ".join("class %s" % p for p in t.template))
        o("class %s;" % t.cls)
    o()
    for t in ordered:
        emit_class(model, t, o)
    for tmpl, arglists in model.instances.items():
        for args in arglists:
            o("extern template class %s<%s>;" % (tmpl, ", ".join(args)))
    o()
    o("// The registration procedures, one per component: each registers its classes with")
    o("// NodesManager in the order of the component.")
    for (line, proc, classes) in model.registers:
        o("void %s();" % proc)
    o()
    o("}  // namespace ostrel")
    files = {"X3DNodesGenerated.h": o.text()}

    # ---- definitions
    parts = split_parts(concrete, part_count)
    global DECLARED_NAMES
    for i, share in enumerate(parts, 1):
        o = Output()
        o(HEADER_NOTE.rstrip())
        o('#include "x3d/nodes/X3DNodeClasses.h"')
        if any(r.cls == "TSFImage" for t in share for r in t.rows):
            o('#include "images/OstrelImages.h"')
        o()
        o("namespace ostrel {")
        o()
        if i == 1:
            for tmpl, arglists in model.instances.items():
                for args in arglists:
                    o("template class %s<%s>;" % (tmpl, ", ".join(args)))
            o()
        DECLARED_NAMES = {}
        definitions = Output()
        for t in share:
            emit_definitions(model, t, definitions)
        emit_declared_names(list(DECLARED_NAMES), o)
        DECLARED_NAMES = None
        o.parts += definitions.parts
        o("}  // namespace ostrel")
        files["X3DNodesGenerated%d.cpp" % i] = o.text()

    # ---- registration and the class table
    o = Output()
    o(HEADER_NOTE.rstrip())
    o('#include "x3d/nodes/X3DNodeClasses.h"')
    o('#include "x3d/nodes/X3DNodesManager.h"')
    o()
    o("namespace ostrel {")
    o()
    for (line, proc, classes) in model.registers:
        o("void %s() {" % proc)
        o("  NodesManager().RegisterNodeClasses({")
        for c in classes:
            o("      TX3DNodeClass::Of<%s>()," % c)
        o("  });")
        o("}")
        o()
    o("std::span<const TX3DNodeRegistration> X3DNodeRegistrations() {")
    o("  static const TX3DNodeRegistration Procedures[] = {")
    for (line, proc, classes) in model.registers:
        o("      {%s, %s}," % (cpp_string(proc), proc))
    o("  };")
    o("  return Procedures;")
    o("}")
    o()
    o("std::span<const TX3DGeneratedNodeClass> X3DGeneratedNodeClasses() {")
    o("  static const TX3DGeneratedNodeClass Classes[] = {")
    for t in ordered:
        if t.template:
            for args in model.instances.get(t.cls, []):
                inst = "%s<%s>" % (t.cls, ", ".join(args))
                o("      {TX3DNodeClass::Of<%s>(), %s, true, &TX3DGeneratedNodeAccess::CreateDeclared<%s>}," % (
                    inst, cpp_string("%s<%s>" % (t.cls, ",".join(args))), inst))
        else:
            o("      {TX3DNodeClass::Of<%s>(), %s, %s, &TX3DGeneratedNodeAccess::CreateDeclared<%s>}," % (
                t.cls, cpp_string(t.cls), "true" if t.abstract else "false", t.cls))
    o("  };")
    o("  return Classes;")
    o("}")
    o()
    o("}  // namespace ostrel")
    files["X3DNodesRegistration.cpp"] = o.text()

    # ---- the description for the tests
    o = Output()
    o(HEADER_NOTE.rstrip())
    o("// The description as written, for the tests that compare live nodes with it, and one")
    o("// call of each typed accessor it declares. Include it with X3D_TYPE, X3D_DEFAULT,")
    o("// X3D_ROW, X3D_REGISTER, X3D_GETTER and X3D_SETTER defined (as nothing for the kinds")
    o("// not wanted).")
    for t in model.types:
        o("X3D_TYPE(%s, %s, %s, %s, %s, %s, %s, %d)" % (
            cpp_string(t.name or ""), cpp_string(t.cls), cpp_string(t.parent_text),
            cpp_string(t.container if t.container is not None else "\x01"),
            cpp_string(t.change or ""), cpp_string(t.versions or ""),
            "true" if t.abstract else "false", t.line))
        for (line, fname, value) in t.defaults:
            o("X3D_DEFAULT(%s, %s, %s)" % (cpp_string(t.cls), cpp_string(fname), cpp_string(value)))
        for r in t.rows:
            o("X3D_ROW(%s, %s, %s, %s, %s, %s, %s, %s)" % tuple(cpp_string(x) for x in (
                t.cls, r.name, r.cls, r.access, r.default, r.change, r.notes_text, r.accessors_text)))
    for (line, proc, classes) in model.registers:
        o("X3D_REGISTER(%s, %s)" % (cpp_string(proc), cpp_string(" ".join(classes))))
    for t in model.types:
        if t.template:
            continue
        for r in t.rows:
            if r.is_event or r.template_param:
                continue
            kind = FIELD_CLASSES[r.cls]
            k = kind[0]
            up = accessor_suffix(r)
            if r.getter:
                o("X3D_GETTER(%s, %s, [](TX3DNode& n) { return AccessorText(static_cast<%s&>(n).Get%s()); })" % (
                    cpp_string(t.cls), cpp_string(r.name), t.cls, up))
            if r.setter:
                if k == "node":
                    arg = "static_cast<%s*>(static_cast<const TSFNode&>(v).Value())" % (r.classes[0])
                elif k == "strenum":
                    arg = "static_cast<const %s&>(v).EnumValue()" % r.cls
                elif k in LIST_KINDS:
                    arg = "static_cast<const %s&>(v).Items()" % r.cls
                else:
                    arg = "static_cast<const %s&>(v).Value()" % r.cls
                o("X3D_SETTER(%s, %s, [](TX3DNode& n, const TX3DField& v) { static_cast<%s&>(n).Set%s(%s); })" % (
                    cpp_string(t.cls), cpp_string(r.name), t.cls, up, arg))
    files["X3DNodesDescription.inc"] = o.text()

    target = os.path.join(out_dir, "x3d", "nodes")
    os.makedirs(target, exist_ok=True)
    for name, text in files.items():
        write_if_changed(os.path.join(target, name), text)


def main(argv):
    args = list(argv[1:])
    part_count = 8
    behaviour_dir = None
    if "--parts" in args:
        i = args.index("--parts")
        part_count = int(args[i + 1])
        del args[i:i + 2]
    if "--behaviour" in args:
        i = args.index("--behaviour")
        behaviour_dir = args[i + 1]
        del args[i:i + 2]
    if len(args) != 2:
        sys.stderr.write(__doc__)
        return 2
    description, out_dir = args
    try:
        types, registers = parse_description(description)
        model = Model(types, registers)
    except DescriptionError as e:
        sys.stderr.write("%s:%d: error: %s\n" % (description, e.line, e))
        return 1
    behaviour = []
    if behaviour_dir and os.path.isdir(behaviour_dir):
        behaviour = sorted(f for f in os.listdir(behaviour_dir) if f.endswith(".inc"))
        for f in behaviour:
            if f[:-4] not in model.by_class:
                sys.stderr.write("%s: error: behaviour file of the unknown class %s\n" % (
                    os.path.join(behaviour_dir, f), f[:-4]))
                return 1
        # A notifying setter calls Notify<Field>Change, which the class's behaviour declares.
        for t in model.types:
            for r in t.rows:
                if r.notifying and t.cls + ".inc" not in behaviour:
                    sys.stderr.write("%s:%d: error: the notifying set of %s needs %s.Notify%sChange, "
                                     "declared in behaviour/%s.inc\n" % (
                                         description, r.line, r.name, t.cls, upper_first(r.name), t.cls))
                    return 1
    generate(model, out_dir, part_count, behaviour)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
