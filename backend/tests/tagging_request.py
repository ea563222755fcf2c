"""The tagging request as Python's json module writes it: the oracle of the
body tests, and the urllib side of the tagging benchmark."""

import json

PROMPT = ("Consider this grid of %d images, with each cell being clearly split with a white border.Each image has "
          "the object name in white, and the asset number in red text, use this data as a hint.Fill the data in the "
          "schema. NEVER skip any data, NEVER describe any color.If the name is absolutely irrelevant to the image, "
          "you must ignore it and just tag what you see.ALWAYS ensure to have exactly one element in the list for "
          "each input image in the grid.")


def expected_schema():
    def text(d):
        return {"description": d, "type": "string"}
    item = {
        "additionalProperties": False,
        "properties": {
            "I": {"description": "the red number shown in the image", "type": "integer"},
            "O": text("State of the object, for example, clean, dirty, damaged, dry, wet, and so on..."),
            "S": text("Style of the object realistic, stylized, modern, classic, and so on..."),
            "T": {"description": "5 keywords.1: what object is it? Never output sphere or similar, describe it's "
                                 "texture instead.2: one word of a similar object.3: what is it made of.4: what is "
                                 "it used for.5: specific where can be placed",
                  "items": {"type": "string"}, "type": "array"},
        },
        "required": ["T", "O", "S", "I"],
        "type": "object",
    }
    return {"additionalProperties": False, "properties": {"I": {"items": item, "type": "array"}},
            "required": ["I"], "type": "object"}


def expected_body(image, count, model):
    body = {
        "max_completion_tokens": 3000,
        "messages": [
            {"content": PROMPT % count, "role": "system"},
            {"content": [{"image_url": {"detail": "high", "url": "data:image/jpeg;base64," + image},
                          "type": "image_url"}], "role": "user"},
        ],
        "model": model,
        "response_format": {"json_schema": {"name": "tag_response", "schema": expected_schema(), "strict": True},
                            "type": "json_schema"},
        "seed": 0,
    }
    return json.dumps(body, separators=(",", ":"), sort_keys=True, ensure_ascii=False).encode("utf-8")
