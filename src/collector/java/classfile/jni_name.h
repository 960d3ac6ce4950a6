#pragma once
// The symbol names under which the JVM looks up the C function of a native
// method: "Java_" + mangled class + "_" + mangled method, and for overloads
// the same + "__" + mangled argument descriptors.
#include <string>
#include <string_view>

namespace kavrin {

// One text in JNI form: letters and digits of ASCII stay, "/" becomes "_",
// "_" "_1", ";" "_2", "[" "_3", anything else "_0" and four lower-case hex
// digits of each UTF-16 unit. text is UTF-8; a byte that is not part of a
// UTF-8 sequence counts as the character of its own value.
std::string jni_mangle(std::string_view text);

// class_name in internal form ("demo/Foo$Inner"), method as in the class file.
std::string jni_short_name(std::string_view class_name, std::string_view method);
// descriptor: the method descriptor ("(ILjava/lang/String;)V"); only its
// argument part counts. Without a parenthesised part, the short name + "__".
std::string jni_long_name(std::string_view class_name, std::string_view method, std::string_view descriptor);

}  // namespace kavrin
