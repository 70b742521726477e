// A password entry whose text GTK never holds: the entry's buffer keeps the
// typed characters in wiped storage of its own and shows GTK (and through
// it the accessibility tree, which reads an entry's text from its buffer)
// one bullet per character.
#include <cstring>
#include <string>

#include "platform/linux/gtk_internal.h"
#include "platform/secure.h"

namespace velumar::desktop {
namespace {

constexpr const char* kBullet = "\u25CF";  // what GTK is given for each character

struct SecretText {
  SecretString typed;        // UTF-8
  std::string shown;         // one bullet per character
  guint characters = 0;
};

struct SecretBuffer {
  GtkEntryBuffer parent;
  SecretText* text;
};

struct SecretBufferClass {
  GtkEntryBufferClass parent;
};

G_DEFINE_TYPE(SecretBuffer, secret_buffer, GTK_TYPE_ENTRY_BUFFER)

// The byte offset of character `index` of UTF-8 text.
size_t ByteOf(std::string_view utf8, guint index) {
  size_t at = 0;
  for (guint i = 0; i < index && at < utf8.size(); ++i) {
    at = static_cast<size_t>(g_utf8_next_char(utf8.data() + at) - utf8.data());
  }
  return std::min(at, utf8.size());
}

void Reshow(SecretText& t) {
  t.shown.clear();
  for (guint i = 0; i < t.characters; ++i) t.shown += kBullet;
}

const char* SecretGetText(GtkEntryBuffer* buffer, gsize* bytes) {
  SecretText& t = *reinterpret_cast<SecretBuffer*>(buffer)->text;
  if (bytes != nullptr) *bytes = t.shown.size();
  return t.shown.c_str();
}

guint SecretGetLength(GtkEntryBuffer* buffer) {
  return reinterpret_cast<SecretBuffer*>(buffer)->text->characters;
}

guint SecretInsertText(GtkEntryBuffer* buffer, guint position, const char* chars, guint count) {
  SecretText& t = *reinterpret_cast<SecretBuffer*>(buffer)->text;
  const int max = gtk_entry_buffer_get_max_length(buffer);
  if (max > 0 && t.characters + count > static_cast<guint>(max))
    count = static_cast<guint>(max) > t.characters ? static_cast<guint>(max) - t.characters : 0;
  if (count == 0) return 0;
  position = std::min(position, t.characters);
  const size_t insertBytes = ByteOf(chars, count);
  SecureChars& typed = t.typed.storage();
  typed.insert(ByteOf(typed, position), chars, insertBytes);
  t.characters += count;
  Reshow(t);
  std::string bullets;
  for (guint i = 0; i < count; ++i) bullets += kBullet;
  gtk_entry_buffer_emit_inserted_text(buffer, position, bullets.c_str(), count);
  return count;
}

// GTK removes deleted text in the signal's class handler, after the
// handlers that read what goes (the bullets) have run.
guint SecretDeleteText(GtkEntryBuffer* buffer, guint position, guint count) {
  SecretText& t = *reinterpret_cast<SecretBuffer*>(buffer)->text;
  if (position > t.characters) return 0;
  count = std::min(count, t.characters - position);
  if (count == 0) return 0;
  gtk_entry_buffer_emit_deleted_text(buffer, position, count);
  return count;
}

void SecretDeletedText(GtkEntryBuffer* buffer, guint position, guint count) {
  SecretText& t = *reinterpret_cast<SecretBuffer*>(buffer)->text;
  if (position > t.characters) return;
  count = std::min(count, t.characters - position);
  SecureChars& typed = t.typed.storage();
  const size_t from = ByteOf(typed, position), to = ByteOf(typed, position + count);
  // Wipe what is cut out, then close the gap.
  SecureChars tail(typed.begin() + static_cast<std::ptrdiff_t>(to), typed.end());
  SecureZero(typed.data() + from, typed.size() - from);
  typed.resize(from);
  typed += tail;
  t.characters -= count;
  Reshow(t);
  g_object_notify(G_OBJECT(buffer), "text");
  g_object_notify(G_OBJECT(buffer), "length");
}

void SecretFinalize(GObject* object) {
  delete reinterpret_cast<SecretBuffer*>(object)->text;
  G_OBJECT_CLASS(secret_buffer_parent_class)->finalize(object);
}

void secret_buffer_class_init(SecretBufferClass* klass) {
  GtkEntryBufferClass* buffer = GTK_ENTRY_BUFFER_CLASS(klass);
  buffer->get_text = &SecretGetText;
  buffer->get_length = &SecretGetLength;
  buffer->insert_text = &SecretInsertText;
  buffer->delete_text = &SecretDeleteText;
  buffer->deleted_text = &SecretDeletedText;
  G_OBJECT_CLASS(klass)->finalize = &SecretFinalize;
}

void secret_buffer_init(SecretBuffer* self) { self->text = new SecretText(); }

}  // namespace

GtkWidget* NewSecretEntry() {
  GtkEntryBuffer* buffer = GTK_ENTRY_BUFFER(g_object_new(secret_buffer_get_type(), nullptr));
  GtkWidget* entry = gtk_entry_new_with_buffer(buffer);
  g_object_unref(buffer);
  gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
  gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_PASSWORD);
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  return entry;
}

std::string_view SecretEntryText(GtkWidget* entry) {
  GtkEntryBuffer* buffer = gtk_entry_get_buffer(GTK_ENTRY(entry));
  if (!G_TYPE_CHECK_INSTANCE_TYPE(buffer, secret_buffer_get_type())) return {};
  return reinterpret_cast<SecretBuffer*>(buffer)->text->typed.str();
}

void ClearSecretEntry(GtkWidget* entry) {
  gtk_entry_buffer_delete_text(gtk_entry_get_buffer(GTK_ENTRY(entry)), 0, -1);
}

}  // namespace velumar::desktop
