/*
 * Covers how Container finds, writes, removes and merges values by key list or dotted path. Reads
 * pass through arrays and collect matches from the elements, while the writes tested here report a
 * collision when an array or a scalar blocks the path. Containers taken from a tree share its
 * objects and array elements, so a change through one shows in the other. Results are mostly
 * compared as text, which String writes with object keys in sorted order.
 */
#include <gtest/gtest.h>

#include "jdoc/container.h"

using namespace jdoc;

TEST(Path, SearchThroughArrays) {
    auto c = MustParseJSON(R"({"a":[{"b":1},{"c":2},{"b":3}],"n":null,"m":{"x":{"y":"deep"}},"g":[[{"b":1}],[{"z":0}],{"b":2}]})");
    // A key applied to an array is looked up in each element and the misses are dropped. For g.b
    // the first inner array gives [1], the second gives nothing and vanishes, and the object gives
    // 2.
    const std::pair<const char*, const char*> found[] = {
        {"a.b", "[1,3]"}, {"a.c", "[2]"}, {"a", R"([{"b":1},{"c":2},{"b":3}])"}, {"m.x.y", "\"deep\""},
        {"g.b", "[[1],2]"},  // nested arrays give nested results
    };
    for (auto [path, json] : found) {
        Container r = c.Path(path);
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r.EncodeJSON(), json) << path;
        EXPECT_TRUE(c.ExistsP(path));
    }
    // A search that matches no element is missing, not an empty array. The empty path and the gap
    // in "m..x" each stand for a key with an empty name, which this document lacks.
    for (auto path : {"a.d", "x", "m.x.y.z", "m.x.q", "a.b.c", "", "m..x"}) {
        EXPECT_FALSE(c.Path(path)) << path;
        EXPECT_FALSE(c.ExistsP(path)) << path;
    }
    // A match that is itself an array stays nested and is not flattened into the results.
    EXPECT_EQ(MustParseJSON(R"({"a":[{"b":1},{"x":0},{"b":[2]}]})").Path("a.b").String(), "[1,[2]]");
    EXPECT_EQ(c.Search().Data(), c.Data());
    EXPECT_EQ(c.Search({"m", "x"}).Data(), c.Path("m.x").Data());
    EXPECT_TRUE(Container().Search());  // an empty key list finds null even on a missing Container
}

TEST(Path, DotPathsKeepEmptySegments) {
    auto c = MustParseJSON(R"({"":{"":1},"a":{"":{"b":2}},"1":{"0":3},"x.y":4})");
    EXPECT_TRUE(c.IsMapP(""));
    // "." splits into two empty keys, so it walks the nested "" objects down to 1.
    EXPECT_EQ(c.MustGetIntP("."), 1);
    EXPECT_EQ(c.MustGetIntP("a..b"), 2);
    EXPECT_EQ(c.MustGetIntP("1.0"), 3);  // numeric segments are keys
    EXPECT_FALSE(c.ExistsP("x.y"));      // no escape for a dot in a key
    // A key list takes the name as it stands, so it reaches the key that holds a dot.
    EXPECT_EQ(c.MustGetInt({"x.y"}), 4);
}

TEST(Path, NullKindsAndPredicates) {
    auto c = MustParseJSON(R"({"n":null,"a":[],"o":{},"s":"t","f":1})");
    c.Set(ByteString{1}, {"b"});
    c.Set(std::int16_t(1), {"i"});
    // A stored null exists and is not nil; IsNil is true for the missing key.
    EXPECT_TRUE(c.Exists({"n"}));
    EXPECT_FALSE(c.IsNil({"n"}));
    EXPECT_TRUE(c.IsNil({"missing"}));
    EXPECT_TRUE(c.IsArray({"a"}));
    EXPECT_FALSE(c.IsArray({"o"}));
    EXPECT_TRUE(c.IsMap({"o"}));
    EXPECT_FALSE(c.IsMap({"missing"}));
    EXPECT_TRUE(c.ContainsPath());
    // Each argument is a separate path from the root, since n, o and s are siblings, and one
    // missing path makes the answer false. With no arguments the answer is true.
    EXPECT_TRUE(c.ContainsPath("n", "o", "s"));
    EXPECT_FALSE(c.ContainsPath("n", "nope"));
    // Some kinds coincide: a null reads as "invalid" just as a missing key does, and a byte string
    // is a "slice" like an array.
    const std::pair<const char*, const char*> kinds[] = {
        {"missing", "invalid"}, {"s", "string"}, {"f", "float64"}, {"o", "map"}, {"a", "slice"},
        {"b", "slice"}, {"i", "int16"}, {"n", "invalid"},
    };
    for (auto [key, kind] : kinds) EXPECT_EQ(c.ReflectType({key}), kind) << key;
    c.Set(true, {"t"});
    EXPECT_EQ(c.ReflectType({"t"}), "bool");
}

TEST(Path, SetBuildsObjectsAndReportsCollisions) {
    Container c;
    // Set works on a default Container and creates the objects along the path.
    ASSERT_FALSE(c.SetP(1, "a.b.c").err);
    EXPECT_EQ(c.String(), R"({"a":{"b":{"c":1}}})");
    // The 1 at c cannot hold a key d. The call returns a null Container with the error and leaves
    // the tree as it was.
    auto [r, err] = c.SetP(2, "a.b.c.d");
    EXPECT_EQ(err, ErrPathCollision);
    EXPECT_TRUE(r.Data().IsNull());
    EXPECT_EQ(c.String(), R"({"a":{"b":{"c":1}}})");

    auto n = MustParseJSON(R"({"x":null})");
    // A null on the way is replaced by an object, whereas the string and the array below block the
    // path.
    EXPECT_FALSE(n.SetP(1, "x.y").err);
    EXPECT_EQ(n.String(), R"({"x":{"y":1}})");
    auto t = MustParseJSON(R"({"x":"t"})");
    EXPECT_EQ(t.SetP(1, "x.y").err, ErrPathCollision);
    EXPECT_EQ(MustParseJSON(R"({"x":[{}]})").SetP(1, "x.y").err, ErrPathCollision);

    // An empty path replaces the Container's own value.
    Container whole = New();
    auto [same, serr] = whole.Set("v");
    EXPECT_FALSE(serr);
    EXPECT_EQ(whole.EncodeJSON(), "\"v\"");
    EXPECT_EQ(same.EncodeJSON(), "\"v\"");
}

TEST(Path, ObjectsAndArrayElementsAreShared) {
    auto doc = MustParseJSON(R"({"a":{"b":{}},"l":[{"k":1},2]})");
    // b refers to the node inside doc, not to a copy, so writes through b show in doc and the
    // later delete through doc shows in b.
    Container b = doc.Path("a.b");
    b.Set("x", {"y"});
    b.Object({"o"});
    EXPECT_EQ(doc.String(), R"({"a":{"b":{"o":{},"y":"x"}},"l":[{"k":1},2]})");
    EXPECT_EQ(doc.DeleteP("a.b.y"), Error());
    EXPECT_FALSE(b.Exists({"y"}));

    Container l = doc.Search({"l"});
    l.Index(0).Set(5, {"k"});
    EXPECT_FALSE(l.SetIndex("two", 1).err);
    // The arguments are size, then index: element 0 becomes an array of two nulls and replaces the
    // object that was there.
    EXPECT_FALSE(l.ArrayOfSizeI(2, 0).err);
    EXPECT_EQ(doc.Path("l").String(), R"([[null,null],"two"])");
    EXPECT_FALSE(l.ObjectI(0).err);
    EXPECT_FALSE(l.ArrayI(1).err);
    EXPECT_EQ(doc.Path("l").String(), R"([{},[]])");

    // The list has two elements, so 2 is the first index past the end; SetIndex does not grow an
    // array.
    const std::pair<int, Error> bad[] = {{-1, ErrOutOfBounds}, {2, ErrOutOfBounds}};
    for (auto [i, want] : bad) EXPECT_EQ(l.SetIndex(1, i).err, want);
    EXPECT_EQ(doc.SetIndex(1, 0).err, ErrNotArray);

    // The Containers made by Object, Array and ArrayOfSize are the stored nodes.
    Container fresh = New();
    fresh.ArrayP("p.q").value.Data().Array();
    auto [list, err] = fresh.ArrayOfSizeP(3, "r");
    ASSERT_FALSE(err);
    // Writing to the returned list changes the array stored under r, as the text below shows.
    list.SetIndex(true, 2);
    fresh.ObjectP("o").value.Set(1, {"i"});
    EXPECT_EQ(fresh.String(), R"({"o":{"i":1},"p":{"q":[]},"r":[null,null,true]})");
    EXPECT_EQ(fresh.ArrayOfSize(-1, {"z"}).err, ErrOutOfBounds);
}

TEST(Path, Delete) {
    struct Case {
        const char* doc;
        const char* path;
        Error err;
        const char* after;
    };
    // Removing a key that is absent gives ErrNotObj, the same error as for a parent that is not an
    // object, and arrays are not searched. The last case ends as "{}" because String writes a null
    // document that way.
    const Case cases[] = {
        {R"({"a":1})", "a", {}, "{}"},
        {R"({"a":{"b":1,"c":2}})", "a.b", {}, R"({"a":{"c":2}})"},
        {R"({"a":{}})", "a.x", ErrNotObj, R"({"a":{}})"},
        {R"({"a":1})", "a.x", ErrNotObj, R"({"a":1})"},
        {R"({"a":1})", "q.x", ErrNotObj, R"({"a":1})"},
        {R"({"a":[{"b":1}]})", "a.b", ErrNotObj, R"({"a":[{"b":1}]})"},
        {"null", "a", ErrNotObj, "{}"},
    };
    for (const auto& c : cases) {
        auto doc = MustParseJSON(c.doc);
        EXPECT_EQ(doc.DeleteP(c.path), c.err) << c.doc << " " << c.path;
        EXPECT_EQ(doc.String(), c.after) << c.doc << " " << c.path;
    }
    EXPECT_EQ(Container().Delete({"a"}), ErrNotObj);
    auto one = MustParseJSON("1");
    EXPECT_EQ(one.Delete({}), Error());
}

TEST(Path, ArrayAppend) {
    // An existing scalar or object becomes the first element of a new array. A null or missing
    // value is dropped instead, so the array starts with the appended 2.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"k":1})", R"({"k":[1,2]})"},     {"{}", R"({"k":[2]})"},
        {R"({"k":null})", R"({"k":[2]})"},    {R"({"k":[]})", R"({"k":[2]})"},
        {R"({"k":{"a":0}})", R"({"k":[{"a":0},2]})"}, {"null", R"({"k":[2]})"},
    };
    for (auto [before, after] : cases) {
        auto doc = MustParseJSON(before);
        EXPECT_FALSE(doc.ArrayAppendP(2, "k")) << before;
        EXPECT_EQ(doc.String(), after) << before;
    }
    // Search would find a.b through the array, but an append may not pass through one, so it fails
    // and changes nothing.
    auto doc = MustParseJSON(R"({"a":[{"b":[1]}]})");
    EXPECT_EQ(doc.ArrayAppendP(2, "a.b"), ErrPathCollision);
    EXPECT_EQ(doc.String(), R"({"a":[{"b":[1]}]})");

    // An array held elsewhere keeps its length; the tree gets the longer one.
    auto held = MustParseJSON(R"({"k":[1]})");
    Container before = held.Search({"k"});
    ASSERT_FALSE(held.ArrayAppend(2, {"k"}));
    // An appended array is added as one element, not spliced, which gives [1,2,[1]].
    ASSERT_FALSE(held.ArrayAppend(before.Data(), {"k"}));
    EXPECT_EQ(before.String(), "[1]");
    EXPECT_EQ(held.String(), R"({"k":[1,2,[1]]})");

    Container top = Consume(Value::NewArray());
    // Without a path the append goes to the Container's own array.
    for (int i = 0; i < 3; ++i) top.ArrayAppend(i);
    EXPECT_EQ(top.String(), "[0,1,2]");
}

TEST(Path, ArrayRemoveElementCount) {
    // Valid indexes for three elements are 0 to 2; 3 and -1 fail and leave the array whole.
    const std::tuple<int, Error, const char*> removes[] = {
        {0, {}, R"({"k":[2,3]})"}, {2, {}, R"({"k":[1,2]})"}, {3, ErrOutOfBounds, R"({"k":[1,2,3]})"},
        {-1, ErrOutOfBounds, R"({"k":[1,2,3]})"},
    };
    for (auto [i, err, after] : removes) {
        auto doc = MustParseJSON(R"({"k":[1,2,3]})");
        EXPECT_EQ(doc.ArrayRemoveP(i, "k"), err) << i;
        EXPECT_EQ(doc.String(), after) << i;
    }
    auto doc = MustParseJSON(R"({"k":[1,{"x":"y"}],"s":"t","a":[{"b":[1]}]})");
    // A string and a missing path give the same error. Removal through an array is a collision
    // instead, though counting along the same path a.b works below.
    EXPECT_EQ(doc.ArrayRemove(0, {"s"}), ErrNotArray);
    EXPECT_EQ(doc.ArrayRemove(0, {"none"}), ErrNotArray);
    EXPECT_EQ(doc.ArrayRemoveP(0, "a.b"), ErrPathCollision);

    EXPECT_EQ(doc.ArrayElementP(1, "k").value.MustGetString({"x"}), "y");
    const std::tuple<int, const char*, Error> elements[] = {
        {2, "k", ErrOutOfBounds}, {-1, "k", ErrOutOfBounds}, {0, "s", ErrNotArray}, {0, "none", ErrNotArray}};
    for (auto [i, path, err] : elements) EXPECT_EQ(doc.ArrayElementP(i, path).err, err) << path << i;

    EXPECT_EQ(doc.ArrayCountP("k").value, 2);
    EXPECT_EQ(doc.ArrayCountP("a.b").value, 1);  // the searched array [[1]]
    for (auto path : {"s", "none"}) {
        auto [n, err] = doc.ArrayCountP(path);
        EXPECT_EQ(n, 0);
        EXPECT_EQ(err, ErrNotArray);
    }
}

TEST(Path, IndexAndChildren) {
    auto arr = MustParseJSON(R"([1,"x",{"k":2}])");
    EXPECT_EQ(arr.Index(1).EncodeJSON(), "\"x\"");
    // Index reports no error: out of range it gives a Container that is present but holds null,
    // and so does indexing an object.
    for (int i : {-1, 3}) {
        Container e = arr.Index(i);
        EXPECT_TRUE(e);
        EXPECT_TRUE(e.Data().IsNull());
    }
    EXPECT_TRUE(MustParseJSON("{}").Index(0).Data().IsNull());

    auto [kids, err] = arr.Children();
    ASSERT_FALSE(err);
    ASSERT_EQ(kids.size(), 3u);
    // The children share their nodes with the parent, so the change to k shows in arr.
    kids[2].Set(3, {"k"});
    EXPECT_EQ(arr.String(), R"([1,"x",{"k":3}])");

    auto obj = MustParseJSON(R"({"b":1,"a":{"c":2}})");
    auto [vals, verr] = obj.Children();
    ASSERT_FALSE(verr);
    // Only the number of values is checked for an object; ChildrenMap is the form that ties them
    // to their keys.
    EXPECT_EQ(vals.size(), 2u);
    auto [map, merr] = obj.ChildrenMap();
    ASSERT_FALSE(merr);
    ASSERT_EQ(map.size(), 2u);
    map["a"].Set(9, {"c"});
    EXPECT_EQ(obj.String(), R"({"a":{"c":9},"b":1})");

    EXPECT_EQ(MustParseJSON("1").Children().err, ErrNotObjOrArray);
    EXPECT_EQ(Container().Children().err, ErrNotObjOrArray);
    EXPECT_EQ(arr.ChildrenMap().err, ErrNotObj);
}

TEST(Path, Merge) {
    // Two objects under one key merge key by key. Other pairs become one array, target first, with
    // arrays on either side spliced in: 4 and [5] give [4,5]. A null in the target is kept as an
    // element, unlike in ArrayAppend. A source that is not an object changes nothing and still
    // reports success.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {R"({"a":0,"b":{"e":3},"d":4})", R"({"a":1,"b":{"c":2},"d":[5]})", R"({"a":[0,1],"b":{"c":2,"e":3},"d":[4,5]})"},
        {R"({"a":[0]})", R"({"a":{"x":1}})", R"({"a":[0,{"x":1}]})"},
        {R"({"a":"s"})", R"({"a":{"x":1}})", R"({"a":["s",{"x":1}]})"},
        {R"({"a":null})", R"({"a":true})", R"({"a":[null,true]})"},
        {R"({"a":[1]})", R"({"a":2})", R"({"a":[1,2]})"},
        {R"({"a":[1]})", R"({"a":[2,3]})", R"({"a":[1,2,3]})"},
        {"{}", R"({"n":{"m":[]}})", R"({"n":{"m":[]}})"},
        {R"({"a":1})", R"([1,2])", R"({"a":1})"},
        {R"({"a":1})", "7", R"({"a":1})"},
        {"null", R"({"a":1})", R"({"a":1})"},
    };
    for (auto [target, source, after] : cases) {
        auto t = MustParseJSON(target);
        EXPECT_EQ(t.Merge(MustParseJSON(source)), Error()) << target << " <- " << source;
        EXPECT_EQ(t.String(), after) << target << " <- " << source;
    }
    // A new path that Set cannot build ends the merge with its error.
    auto scalar = MustParseJSON("5");
    // The target 5 is a scalar, so key b cannot be created in it.
    EXPECT_EQ(scalar.Merge(MustParseJSON(R"({"b":1})")), ErrPathCollision);
    // Merging a tree into itself terminates.
    auto self = MustParseJSON(R"({"a":{"b":1}})");
    // Both sides are the same nodes: a is an object on each side, so the merge goes down to b,
    // where 1 meets 1 and becomes [1,1].
    EXPECT_EQ(self.Merge(self), Error());
    EXPECT_EQ(self.String(), R"({"a":{"b":[1,1]}})");
}

TEST(Path, ContainersAsValuesShareTheirNodes) {
    Container reply = New();
    Container row = New();
    row.Set("x", {"name"});
    // data does not exist yet, so the append creates the array. Its element and last both refer to
    // the node of row.
    reply.ArrayAppend(row, {"data"});
    reply.Set(row, {"last"});
    // Set after row was stored twice, yet n appears in both places.
    row.Set(2, {"n"});
    EXPECT_EQ(reply.String(), R"({"data":[{"n":2,"name":"x"}],"last":{"n":2,"name":"x"}})");
}
